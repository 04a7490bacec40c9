#!/usr/bin/env bash
# Renders every route in both themes at the window's default size (1100×760) into docs/screenshots/
# as <route>-<theme>.png: the screenshot tour (tools/screenshots) runs the program's own services under
# Xvfb against a fresh stand-in (its own data folder and free ports), signed in as the demo learner.
# It also reports every text a screen shows with a character no installed font can draw, and fails then.
#   scripts/screenshots.sh [OUT_DIR]        (build folder: $WELKO_BUILD_DIR, default build/, the run command's)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/docs/screenshots}
# The tour runs the program as a learner gets it: the run command's optimised build, without sanitizers
# (the tests look for memory faults; the tour only looks).
build=${WELKO_BUILD_DIR:-$here/build}
[ -f "$build/build.ninja" ] || cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DWELKO_BUILD_TESTS=OFF -DWELKO_BUILD_BENCH=OFF -DWELKO_SANITIZE=OFF
cmake --build "$build" --target welko_screenshots --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-3}"

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
rest=$(free_port); game=$(free_port); static=$(free_port)
mkdir -p "$work/data" "$work/home/.config/Welko"
node "$here/server/src/main.js" --host 127.0.0.1 --rest-port "$rest" --game-port "$game" \
  --static-port "$static" --data-dir "$work/data" --no-stdin-watch >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$rest") 2>/dev/null && break
  sleep 0.2
done

# The "test" profile pointed at this stand-in, in a home of the tour's own.
web="http://127.0.0.1:$static"
cat >"$work/home/.config/Welko/welko.ini" <<INI
[General]
profile=test

[profiles]
test\\service_url=http://127.0.0.1:$rest
test\\socketServerUrl=http://127.0.0.1:$game/all
test\\sound_base_url=$web/sound/
test\\updateUrl=$web/app/ver.json
test\\apkUrl=$web/app/lexvo.apk
test\\windowsUrl=$web/app/lexvo-windows.exe
test\\wordImageBaseUrl=$web/img/word/
INI

email=$(node -e 'console.log(require(process.argv[1]).demoEmail)' "$here/server/settings.json")
password=$(node -e 'console.log(require(process.argv[1]).demoPassword)' "$here/server/settings.json")
mkdir -p "$out"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export QTWEBENGINE_DISABLE_SANDBOX=1 QT_MEDIA_BACKEND=gstreamer
xvfb-run -a -s "-screen 0 1400x900x24" \
  "$build/tools/screenshots/welko_screenshots" --out "$out" --email "$email" --password "$password"
