# Helpers shared by every folder's CMakeLists.txt.

# vandrel_add_subdirs(a b c): add each sub-folder that has a CMakeLists.txt.
function(vandrel_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Build cost. Every test executable compiles with a precompiled header of what its
# tests include: GoogleTest and the standard library, Qt Widgets where the
# executable links it (not QTest: its headers read QT_TESTCASE_BUILDDIR, which
# differs from folder to folder), and the engine's wide headers where it links the
# engine. The header is built once for each such mix, in a host target, and reused
# by every test executable of the mix. Test files listed with
# vandrel_unity_groups() are compiled several to a unit. Test executables link
# with lld where it is installed.
#
# Tests are compiled without Qt's "slots" and "signals" macros
# (QT_NO_SIGNALS_SLOTS_KEYWORDS; no test or header uses them, Q_SLOTS and
# Q_SIGNALS remain): with them, Qt from the precompiled header would break the
# members of that name (CacheRing.slots in Lib_recstate.h, MpgFile's slots in
# FF_MPG.h).
option(VANDREL_PCH "Precompiled headers for the tests and the Qt Widgets units" ON)
option(VANDREL_UNITY "Compile the test files of a unity group in one unit" ON)
# Test files gain little from the optimizer and from debug information (the
# code they test keeps the build's settings; an assertion names its own file and
# line) and compile much faster without them.
option(VANDREL_TESTS_LEAN "Compile the test files with -O0 and without debug information" ON)

set(VANDREL_PCH_STANDARD <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <set> <sstream> <string> <thread> <vector>)
set(VANDREL_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)
# What the windows' tests include most, for the test executables that link Qt Widgets.
set(VANDREL_PCH_QT_WIDGETS <QApplication> <QWidget> <QDialog> <QLabel> <QPushButton> <QCheckBox> <QRadioButton>
  <QComboBox> <QLineEdit> <QSpinBox> <QGroupBox> <QTreeWidget> <QHeaderView> <QTabWidget> <QToolButton>
  <QProgressBar> <QMenu> <QMessageBox> <QFileDialog> <QBoxLayout> <QStyle> <QTimer> <QKeyEvent> <QDir>)
# The headers of a library, for the test executables that link it, in this order.
set(VANDREL_PCH_LIBRARIES engine_services engine_recording)
set(VANDREL_PCH_FOR_engine_services <AppSeams.h> <Stringtable.h> <TimeSeam.h>)
set(VANDREL_PCH_FOR_engine_recording <Lib_recstate.h> <Lib_writetable.h> <Lib_aspi_read.h>)
set(VANDREL_PCH_HOST_SOURCE ${CMAKE_CURRENT_LIST_DIR}/PchHost.cpp)

# With ccache as the launcher, precompiled headers need its pch sloppiness.
foreach(lang C CXX)
  if(CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "(^|[/;])ccache$" AND VANDREL_PCH)
    set(CMAKE_${lang}_COMPILER_LAUNCHER
      env "CCACHE_SLOPPINESS=$ENV{CCACHE_SLOPPINESS},pch_defines,time_macros,include_file_mtime,include_file_ctime"
      ${CMAKE_${lang}_COMPILER_LAUNCHER})
  endif()
endforeach()

# vandrel_link_closure(target out [USAGE]): every target target links, directly
# or not (target itself too); with USAGE only the targets whose usage
# requirements (include folders, definitions, options) target compiles with:
# what it links and, from there, only what is linked publicly.
function(vandrel_link_closure target out)
  set(seen "")
  if("USAGE" IN_LIST ARGN)
    set(usage TRUE)
    get_target_property(queue ${target} LINK_LIBRARIES)
    set(properties INTERFACE_LINK_LIBRARIES)
  else()
    set(usage FALSE)
    set(queue ${target})
    set(properties LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
  endif()
  while(queue)
    list(POP_FRONT queue t)
    if(t MATCHES "^\\$<LINK_ONLY:(.*)>$")
      if(usage)
        continue()
      endif()
      set(t ${CMAKE_MATCH_1})
    endif()
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      list(APPEND seen ${aliased})
      set(t ${aliased})
    endif()
    foreach(property IN LISTS properties)
      get_target_property(libs ${t} ${property})
      if(libs)
        list(APPEND queue ${libs})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# vandrel_test_definitions(target): what every test executable is told.
function(vandrel_test_definitions target)
  target_compile_definitions(${target} PRIVATE
    VANDREL_BIN_DIR="${VANDREL_BIN_DIR}"
    VANDREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VANDREL_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
endfunction()


# vandrel_test_build_cost_flags(target): what a test executable and the host of
# its precompiled header are built with alike.
find_program(VANDREL_LLD ld.lld)
function(vandrel_test_build_cost_flags target)
  target_compile_definitions(${target} PRIVATE QT_NO_SIGNALS_SLOTS_KEYWORDS)
  if(VANDREL_TESTS_LEAN)
    target_compile_options(${target} PRIVATE -O0 -g0)
  endif()
  if(VANDREL_LLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
endfunction()

# vandrel_reuse_pch(target host): target compiles its C++ units with host's
# precompiled header; its C units (a version record) go without.
function(vandrel_reuse_pch target host)
  target_precompile_headers(${target} REUSE_FROM ${host})
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.c$")
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# vandrel_test_pch(target): the precompiled header of a test executable, shared
# with every test executable that links the same of VANDREL_PCH_LIBRARIES.
function(vandrel_test_pch target)
  vandrel_link_closure(${target} closure)
  set(key gtest)
  set(libs GTest::gtest GTest::gmock Threads::Threads)
  set(headers ${VANDREL_PCH_STANDARD} ${VANDREL_PCH_GTEST})
  # Qt's targets give position-independent code (-fPIC) to whatever links them: a
  # header is valid only where it was built with the same, so the host links Qt
  # Core too (its headers stay out unless Widgets is linked).
  if("Qt6::Widgets" IN_LIST closure)
    set(key gtest_qtwidgets)
    list(APPEND libs Qt6::Widgets)
    list(APPEND headers ${VANDREL_PCH_QT_WIDGETS})
    target_link_libraries(${target} PRIVATE Qt6::Widgets)
  elseif("Qt6::Core" IN_LIST closure)
    set(key gtest_qtflags)
    list(APPEND libs Qt6::Core)
  endif()
  foreach(lib IN LISTS VANDREL_PCH_LIBRARIES)
    if(lib IN_LIST closure)
      string(MAKE_C_IDENTIFIER ${lib} id)
      string(APPEND key _${id})
      list(APPEND libs ${lib})
      list(APPEND headers ${VANDREL_PCH_FOR_${lib}})
    endif()
  endforeach()
  set(host vandrel_pch_${key})
  if(NOT TARGET ${host})
    add_executable(${host} EXCLUDE_FROM_ALL ${VANDREL_PCH_HOST_SOURCE})
    target_link_libraries(${host} PRIVATE ${libs})
    vandrel_test_definitions(${host})
    vandrel_test_build_cost_flags(${host})
    target_precompile_headers(${host} PRIVATE ${headers})
  endif()
  vandrel_reuse_pch(${target} ${host})
endfunction()

# vandrel_build_cost(target): runs when the folder of a test executable is read
# to the end, so that libraries linked after vandrel_gtest count too.
function(vandrel_build_cost target)
  if(VANDREL_PCH)
    vandrel_test_pch(${target})
  endif()
endfunction()

# The programs' Qt Widgets units: every static library and executable outside
# tests/ and fuzz/ that links Qt Widgets compiles its C++ units with one
# precompiled header of the standard library and Qt Widgets, built in a host
# target once for the libraries and once for the executables (their -fPIC and
# -fPIE differ), and once more for each set of Qt keyword switches a target
# defines (QT_NO_KEYWORDS). These units, too, go without Qt's "slots" and
# "signals" macros, as the tests do.
function(vandrel_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vandrel_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(vandrel_qt_widgets_pch)
  vandrel_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$" OR dir MATCHES "^${CMAKE_SOURCE_DIR}/(tests|fuzz)(/|$)"
       OR reused OR own OR target MATCHES "^vandrel_pch_")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    vandrel_link_closure(${target} closure USAGE)
    if(NOT sources OR NOT "Qt6::Widgets" IN_LIST closure)
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      set(key program)
    else()
      set(key library)
    endif()
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
    list(FILTER definitions INCLUDE REGEX "^QT_NO_")
    foreach(definition IN LISTS definitions)
      string(TOLOWER ${definition} id)
      string(APPEND key _${id})
    endforeach()
    set(host vandrel_pch_qtwidgets_${key})
    if(NOT TARGET ${host})
      if(type STREQUAL "EXECUTABLE")
        add_executable(${host} EXCLUDE_FROM_ALL ${VANDREL_PCH_HOST_SOURCE})
      else()
        add_library(${host} STATIC EXCLUDE_FROM_ALL ${VANDREL_PCH_HOST_SOURCE})
      endif()
      target_link_libraries(${host} PRIVATE Qt6::Widgets Threads::Threads)
      target_compile_definitions(${host} PRIVATE QT_NO_SIGNALS_SLOTS_KEYWORDS ${definitions})
      target_precompile_headers(${host} PRIVATE ${VANDREL_PCH_STANDARD} ${VANDREL_PCH_QT_WIDGETS})
    endif()
    target_compile_definitions(${target} PRIVATE QT_NO_SIGNALS_SLOTS_KEYWORDS)
    vandrel_reuse_pch(${target} ${host})
  endforeach()
endfunction()
if(VANDREL_PCH)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vandrel_qt_widgets_pch)
endif()

# vandrel_unity_groups(target GROUP a_test.cpp b_test.cpp GROUP c_test.cpp ...):
# the files of a group are compiled as one unit; a file in no group compiles
# alone. cmake/unity-groups.py prints the groups of a folder: it puts together
# only files that declare no name at namespace scope in common (a fixture, a case
# table, a helper) and define no macro.
function(vandrel_unity_groups target)
  if(NOT VANDREL_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # A fixture in an anonymous namespace is no fault in a file the unit includes.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD_CODE_BEFORE_INCLUDE "#pragma GCC diagnostic ignored \"-Wsubobject-linkage\"")
  endif()
  set(n 0)
  foreach(item IN LISTS ARGN)
    if(item STREQUAL "GROUP")
      math(EXPR n "${n} + 1")
    elseif(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${item})
      set_source_files_properties(${item} PROPERTIES UNITY_GROUP ${target}_${n})
    endif()
  endforeach()
endfunction()

# vandrel_gtest(NAME name SOURCES ... LIBS ...): one test executable, each test case
# registered with CTest. Tests run with the virtual bus only and an offscreen Qt.
function(vandrel_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # (deferred arguments are read when the call runs: the name goes in as text)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL vandrel_build_cost [[${T_NAME}]])")
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  vandrel_test_definitions(${T_NAME})
  vandrel_test_build_cost_flags(${T_NAME})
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
