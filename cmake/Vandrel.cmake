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

# vandrel_version_record(target [VERSION a.b.c.d]): gives an executable or
# shared library the version record that GetFileVersionParts reads (an ELF note
# with major.minor.release.build; the project version unless VERSION is given; a
# Debug build sets the debug flag). Every program and library of the suite calls
# it once for its target.
set(VANDREL_VERSION_RECORD_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/VersionRecord.c.in)
function(vandrel_version_record target)
  cmake_parse_arguments(VR "" "VERSION" "" ${ARGN})
  if(VR_VERSION)
    set(version ${VR_VERSION})
  else()
    set(version ${PROJECT_VERSION})
  endif()
  string(REPLACE "." ";" parts "${version}")
  set(VR_TARGET ${target})
  foreach(field MAJOR MINOR RELEASE BUILD)
    list(LENGTH parts count)
    set(value 0)
    if(count GREATER 0)
      list(POP_FRONT parts value)
    endif()
    if(NOT value MATCHES "^[0-9]+$" OR value GREATER 65535)
      message(FATAL_ERROR "vandrel_version_record(${target}): version ${version} needs up to four numbers of 0 to 65535")
    endif()
    set(VR_${field} ${value})
  endforeach()
  set(source ${CMAKE_BINARY_DIR}/version_records/${target}_version.c)
  configure_file(${VANDREL_VERSION_RECORD_TEMPLATE} ${source} @ONLY)
  target_sources(${target} PRIVATE ${source})
  set_source_files_properties(${source} PROPERTIES
    COMPILE_DEFINITIONS "VANDREL_VERSION_DEBUG=$<IF:$<CONFIG:Debug>,1,0>")
endfunction()
