#!/usr/bin/env bash
# The run command: installs what is missing, builds the application, starts the stand-in services on
# this machine and opens the window on the "test" profile. Closing the window stops the stand-in.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"

# Only what runs here: the application, optimised, in a build folder of its own. The tests and
# benchmarks are left out (the test command builds those, with sanitizers, in build-test/).
build=${WELKO_BUILD_DIR:-$here/build}
options=(-DCMAKE_BUILD_TYPE=Release -DWELKO_BUILD_TESTS=OFF -DWELKO_BUILD_BENCH=OFF -DWELKO_SANITIZE=OFF)
configured() {
  [ -f "$build/build.ninja" ] || return 1
  local cache option
  cache=$(sed 's/:[A-Z]*=/=/' "$build/CMakeCache.txt")
  for option in "${options[@]}"; do
    grep -qx -- "${option#-D}" <<<"$cache" || return 1
  done
}
configured || cmake -S "$here" -B "$build" -G Ninja "${options[@]}"
cmake --build "$build" --target welko --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

# Port 80 needs root; anyone else gets the static host on 8080, and the test profile is told so.
static_port=80
[ "$(id -u)" -eq 0 ] || static_port=8080
settings="${XDG_CONFIG_HOME:-$HOME/.config}/Welko/welko.ini"
mkdir -p "$(dirname "$settings")"
if [ "$static_port" != 80 ]; then
  python3 - "$settings" "$static_port" <<'PY' 2>/dev/null || true
import configparser, sys
path, port = sys.argv[1], sys.argv[2]
c = configparser.ConfigParser(); c.optionxform = str; c.read(path, encoding="utf-8")
sect = "profiles"
if not c.has_section(sect): c.add_section(sect)
web = f"http://127.0.0.1:{port}"
for key, tail in [("sound_base_url", "/sound/"), ("updateUrl", "/app/ver.json"), ("apkUrl", "/app/lexvo.apk"),
                  ("windowsUrl", "/app/lexvo-windows.exe"), ("wordImageBaseUrl", "/img/word/")]:
    c.set(sect, f"test\\{key}", web + tail)
with open(path, "w", encoding="utf-8") as f: c.write(f, space_around_delimiters=False)
PY
fi

# Every connection to the stand-in takes a descriptor: as many as the system lets this shell have.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
node "$here/server/src/main.js" --host 127.0.0.1 --rest-port 5201 --game-port 9091 \
  --static-port "$static_port" --data-dir "$here/server/data" &
server=$!
# The application runs as a job of this script, so that however the script ends (the window closed,
# Ctrl+C, the script itself killed) nothing it started keeps running.
app=
trap 'kill $server $app 2>/dev/null || true' EXIT
sleep 1
"$build/src/app/welko" --profile test &
app=$!
wait "$app"
