# Shared build rules: our code builds warning-free, and every room of src/ is one library.

function(welko_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers)
  if(WELKO_SANITIZE)
    # float-cast-overflow is not part of "undefined" in GCC: it catches a number from outside (1e300)
    # cast to an integer field without a range check.
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined,float-cast-overflow
      -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined,float-cast-overflow)
  endif()
endfunction()

# welko_library(name SOURCES ... LIBS ...): a library whose headers are included as
# "<room>/Header.h" from src/. Static in the shipped build; shared in the sanitizer build, where each
# of the two dozen test binaries would otherwise carry its own instrumented copy of every room (about
# 200 MB each, enough to fill a CI disk).
function(welko_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(WELKO_SHARED_LIBS)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  target_compile_definitions(${name} PUBLIC QT_NO_KEYWORDS
    $<$<CONFIG:Release>:WELKO_NO_LOG>)
  welko_warnings(${name})
endfunction()

# welko_test(name SOURCES ... LIBS ... [GUI]): one GoogleTest binary; every test case becomes a CTest
# test. The test mains fix the environment (no display, Beijing time).
function(welko_test name)
  cmake_parse_arguments(ARG "GUI;SERIAL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE welko_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE welko_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/QtPrinters.h)
  welko_warnings(${name})
  welko_discover_tests(${name} TIMEOUT 300)
endfunction()

# welko_discover_tests(binary TIMEOUT seconds): every case of a GoogleTest binary becomes a CTest test.
# Listing a binary's cases starts its process under the sanitizers (with a QApplication, for some a
# web engine); on a loaded machine that takes longer than CMake's default 5 s, and a listing time-out
# stops the whole CTest run. A case counts as skipped only where a test skipped it (GTEST_SKIP writes
# "file:line: Skipped"): GoogleTest marks every case of a suite whose SetUpTestSuite failed (a stand-in
# that did not start) "[  SKIPPED ]" as well, and CMake's own expression took that failure for a skip.
# Every test binary is listed through here (BuildRules checks it). Both time-outs guard against a hang
# only: beside busy processes a listing right after a build, or a whole study day played by keys, takes
# several times what it takes on a quiet machine.
function(welko_discover_tests name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "" ${ARGN})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} SKIP_REGULAR_EXPRESSION ":[0-9]+: Skipped")
endfunction()
