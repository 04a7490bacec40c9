#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test (C++ under CTest, and the
# stand-in's own tests under node's test runner). The tests run under AddressSanitizer and UBSan in
# a build folder of their own: coroutine frames and their temporaries are where our memory faults
# hide, and a plain build would pass over them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
# GCC 12 leaks the frame of a coroutine that awaits inside a condition; refuse such code before building.
python3 "$here/scripts/check-coroutine-shapes.py"
# A symbol no installed font has draws as an empty box; icons come from assets/icons instead.
python3 "$here/scripts/check-glyphs.py"
build=${WELKO_TEST_BUILD_DIR:-$here/build-test}
WELKO_BUILD_DIR="$build" "$here/scripts/build.sh" -DWELKO_SANITIZE=ON
# Leaks are faults like any other memory error: a leaked coroutine frame keeps whatever it held (rows,
# passwords) for the life of the process. Suppressions only for leaks proven to be outside our code.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$here/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The tests must pass in any order: CTest starts the test cases (one process each) in a random order,
# and a test binary run by hand runs its cases shuffled.
export GTEST_SHUFFLE=1
(cd "$here/server" && npm test --silent)
cd "$build"
ctest --output-on-failure --schedule-random --parallel "$(nproc)" --timeout 180
