# Run by CTest: every GoogleTest binary is listed through welko_discover_tests. Its listing has a
# time-out a loaded machine can meet (a listing that times out stops the whole CTest run, and CMake's
# own default, 5 s, is shorter than a sanitizer build needs to start a process with a web engine beside
# other work), and its cases count as skipped only where a test skipped them, not where the set-up of
# their suite failed.
# Usage: cmake -DBINARY_DIR=... -DMIN_SECONDS=... -P DiscoveryRules.cmake
file(GLOB_RECURSE listings "${BINARY_DIR}/tests/*_include.cmake")
set(offenders "")
set(checked 0)
foreach(listing IN LISTS listings)
  file(READ "${listing}" text)
  if(NOT text MATCHES "gtest_discover_tests_impl")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  if(NOT text MATCHES "TEST_DISCOVERY_TIMEOUT \\[==\\[([0-9]+)\\]==\\]")
    list(APPEND offenders "${listing} (no time-out found)")
  elseif(CMAKE_MATCH_1 LESS MIN_SECONDS)
    list(APPEND offenders "${listing} (${CMAKE_MATCH_1} s)")
  elseif(NOT text MATCHES "SKIP_REGULAR_EXPRESSION;:\\[0-9\\]\\+: Skipped")
    list(APPEND offenders "${listing} (a failed suite set-up would count as a skip)")
  endif()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no test listing under ${BINARY_DIR}/tests")
endif()
list(LENGTH offenders bad)
if(bad GREATER 0)
  list(JOIN offenders "\n  " listed)
  message(FATAL_ERROR "${bad} of ${checked} test binaries are not listed through welko_discover_tests:\n  ${listed}")
endif()
message(STATUS "${checked} test binaries, each listed with at least ${MIN_SECONDS} s and its own skips only")
