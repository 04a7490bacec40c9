#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test (C++ under CTest, and the
# stand-in's own tests under node's test runner). The tests run under AddressSanitizer and UBSan in
# a build folder of their own: coroutine frames and their temporaries are where our memory faults
# hide, and a plain build would pass over them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
build=${WELKO_TEST_BUILD_DIR:-$here/build-test}
WELKO_BUILD_DIR="$build" "$here/scripts/build.sh" -DWELKO_SANITIZE=ON
# Coroutine frames that finish without suspending are reported as leaks by the toolchain's runtime
# even when freed by QCoro; leak checking stays off, memory errors stay fatal.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
(cd "$here/server" && npm test --silent)
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 180
