# Helpers shared by every folder's CMakeLists.txt.

# vandrel_add_subdirs(a b c): add each sub-folder that has a CMakeLists.txt.
function(vandrel_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# vandrel_gtest(NAME name SOURCES ... LIBS ...): one test executable, each test case
# registered with CTest. Tests run with the virtual bus only and an offscreen Qt.
function(vandrel_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE
    VANDREL_BIN_DIR="${VANDREL_BIN_DIR}"
    VANDREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VANDREL_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    PROPERTIES ENVIRONMENT "VANDREL_REAL_DRIVES=0;QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1"
    DISCOVERY_TIMEOUT 60)
endfunction()
