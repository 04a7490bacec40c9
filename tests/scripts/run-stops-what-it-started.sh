#!/usr/bin/env bash
# scripts/run.sh stops what it started however it ends: when the application's window is closed it
# stops the stand-in and returns the application's status; when the script itself is killed (its
# terminal's kill, a session manager) the application ends too, instead of running on without the
# stand-in it was started against. The build, the stand-in and the application are stand-ins here.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
end_left() { # what a failed check leaves running, by its own process
  local pid
  for pid in "$work/app.pid" "$work/server.pid"; do [ -s "$pid" ] && kill "$(cat "$pid")" 2>/dev/null; done
  rm -rf "$work"
}
trap end_left EXIT

mkdir -p "$work/scripts" "$work/bin" "$work/home" "$work/build/src/app"
cp "$root/scripts/run.sh" "$work/scripts/run.sh"
printf '#!/bin/sh\nexit 0\n' >"$work/scripts/setup.sh"
# A build folder configured as the run command configures it, so that it only builds.
touch "$work/build/build.ninja"
printf '%s\n' CMAKE_BUILD_TYPE:STRING=Release WELKO_BUILD_TESTS:BOOL=OFF WELKO_BUILD_BENCH:BOOL=OFF \
  WELKO_SANITIZE:BOOL=OFF >"$work/build/CMakeCache.txt"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
# The stand-in and the application note their process and run until they are ended; the application
# ends by itself (its window closed) once the file "closed" appears.
printf '#!/bin/sh\necho $$ >"%s/server.pid"\nexec sleep 600\n' "$work" >"$work/bin/node"
printf '#!/bin/sh\necho $$ >"%s/app.pid"\nwhile [ ! -e "%s/closed" ]; do sleep 0.1; done\nexit 3\n' \
  "$work" "$work" >"$work/build/src/app/welko"
chmod +x "$work/scripts/setup.sh" "$work/bin/cmake" "$work/bin/node" "$work/build/src/app/welko"

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
# Waits for a condition, as long as a loaded machine may need.
until_true() {
  local i
  for ((i = 0; i < 600; i++)); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}
alive() { [ -s "$work/$1.pid" ] && kill -0 "$(cat "$work/$1.pid")" 2>/dev/null; }
start() {
  rm -f "$work/app.pid" "$work/server.pid" "$work/closed"
  HOME="$work/home" PATH="$work/bin:$PATH" WELKO_BUILD_DIR="$work/build" \
    bash "$work/scripts/run.sh" >"$work/run.log" 2>&1 &
  run=$!
  until_true 'alive app && alive server' || fail "$1: the application and the stand-in did not start"
}

# The window closed: the stand-in stops, and the script returns the application's status.
start "closing the window"
touch "$work/closed"
until_true '! kill -0 $run 2>/dev/null' || fail "closing the window: the run command did not return"
wait "$run"
rc=$?
[ "$rc" -eq 3 ] || fail "closing the window: status $rc, expected the application's 3"
until_true '! alive server' || fail "closing the window: the stand-in keeps running"

# The script killed: the application and the stand-in end with it.
start "killing the run command"
kill -TERM "$run"
wait "$run"
until_true '! alive server' || fail "killing the run command: the stand-in keeps running"
until_true '! alive app' || fail "killing the run command: the application keeps running"

[ "$failures" -eq 0 ] || cat "$work/run.log"
exit $((failures > 0))
