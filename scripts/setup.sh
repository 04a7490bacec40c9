#!/usr/bin/env bash
# Installs what the build, the tests and the stand-in need, and nothing that is already there.
# Safe to run again: apt-get runs only when a package is missing, npm only when the lockfile changed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-websockets-dev qt6-multimedia-dev qt6-svg-dev qt6-webengine-dev
  qcoro-qt6-dev libsqlite3-dev nlohmann-json3-dev libqt6sql6-sqlite qt6-qpa-plugins
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-noto-cjk dbus-daemon at-spi2-core
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  nodejs npm
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A machine that already has node from elsewhere does not need Debian's.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs/}"); missing=("${missing[@]/npm/}")
fi
read -r -a missing <<<"${missing[*]}"
if [ ${#missing[@]} -gt 0 ]; then
  # Installing takes root: root itself, or a user whom sudo lets act as root. Anyone else is told
  # the command to hand to someone who may run it, and the set-up stops there.
  install="apt-get install -y --no-install-recommends ${missing[*]}"
  cannot() {
    echo "setup: missing packages: ${missing[*]}" >&2
    echo "setup: $1; ask someone with root on this machine to run:" >&2
    echo "    apt-get update && $install" >&2
    echo "setup: then run this command again." >&2
    exit 1
  }
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || cannot "installing them needs root, and there is no sudo here"
    as_root=(sudo)
  fi
  echo "setup: installing ${missing[*]}"
  "${as_root[@]}" apt-get update -qq || cannot "apt-get update failed"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" || cannot "apt-get install failed"
fi

cd "$here/server"
# node-gyp builds better-sqlite3 against node's headers. Without an npm "nodedir" setting it
# downloads them, which an offline machine cannot; the installed node carries its own headers
# (Debian's nodejs in /usr/include/node), so the build is pointed there, whatever the user's npm
# settings say. A nodedir given in the environment is kept.
if [ -z "${npm_config_nodedir:-}" ]; then
  node_prefix=$(node -p "require('path').resolve(process.execPath, '..', '..')")
  node_version=$(node -p "process.versions.node")
  for dir in "$node_prefix" /usr /usr/local; do
    header="$dir/include/node/node_version.h"
    [ -f "$header" ] || continue
    found=$(awk '/define NODE_(MAJOR|MINOR|PATCH)_VERSION /{v = v (v ? "." : "") $3} END {print v}' "$header")
    if [ "$found" = "$node_version" ]; then
      export npm_config_nodedir="$dir"
      break
    fi
  done
fi
stamp=node_modules/.welko-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  # better-sqlite3 is compiled here from its source: fetching a prebuilt binary from outside the
  # package registry is not something a build machine can count on.
  npm_config_build_from_source=true npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
