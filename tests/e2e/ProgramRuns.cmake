# vandrel_program_runs(target): the test executable `target` holds whole-program
# runs made once in virtual and once in real time (test names ending in
# VirtualTime or RealTime). They get the disc tool and the ASPI provider library
# of the build, which a real-time run loads as the program does, and a CTest
# time limit of their own beside the deadline each run sets itself.
set(VANDREL_PROGRAM_RUN_TIMEOUT 420)
function(vandrel_program_runs target)
  add_dependencies(${target} VandrelASPI VandrelDisc)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_program_runs.cmake)
  # Read by CTest after the discovered tests' own script (TEST_LIST's variable).
  file(WRITE ${script}
    "foreach(test IN LISTS ${target}_TESTS)\n"
    "  if(test MATCHES \"(Virtual|Real)Time$\")\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES TIMEOUT ${VANDREL_PROGRAM_RUN_TIMEOUT})\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
