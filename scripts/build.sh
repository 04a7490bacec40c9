#!/usr/bin/env bash
# Configures and builds into build/ (Ninja, Debug). Extra arguments go to the CMake configure step.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${WELKO_BUILD_DIR:-$here/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@"
fi
cmake --build "$build" --parallel "$(nproc)"
