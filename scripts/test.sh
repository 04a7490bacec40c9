#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test (C++ under CTest, and the
# stand-in's own tests under node's test runner).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
build=${WELKO_BUILD_DIR:-$here/build}
(cd "$here/server" && npm test --silent)
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 180
