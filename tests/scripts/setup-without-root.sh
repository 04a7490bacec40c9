#!/usr/bin/env bash
# scripts/setup.sh run by a user who is not root, with one package missing: on a machine without sudo,
# and with a sudo that refuses the user. Either way it stops with a message that names the exact
# install command, and never reports a missing command.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bin="$work/bin"
mkdir -p "$bin"
for tool in bash dirname grep cat env mktemp; do
  ln -s "$(command -v "$tool")" "$bin/$tool"
done
# A user, not root; every package installed but one; node and npm present (no Debian nodejs needed).
printf '#!/bin/sh\necho 1000\n' >"$bin/id"
printf '#!/bin/sh\n[ "$3" = "libbenchmark-dev" ] && exit 1\nprintf "install ok installed"\n' >"$bin/dpkg-query"
printf '#!/bin/sh\nexit 0\n' >"$bin/node"
printf '#!/bin/sh\nexit 0\n' >"$bin/npm"
chmod +x "$bin/id" "$bin/dpkg-query" "$bin/node" "$bin/npm"

failures=0
check() { # name, exit code, output
  local name=$1 rc=$2 out=$3
  if [ "$rc" -ne 1 ]; then echo "FAIL $name: exit code $rc, expected 1"; failures=$((failures + 1)); fi
  if grep -q "command not found" <<<"$out"; then echo "FAIL $name: a command was missing"; failures=$((failures + 1)); fi
  if ! grep -qF "apt-get install -y --no-install-recommends libbenchmark-dev" <<<"$out"; then
    echo "FAIL $name: the install command is not named"; failures=$((failures + 1))
  fi
  echo "--- $name"
  echo "$out"
}

out=$(PATH="$bin" bash "$root/scripts/setup.sh" 2>&1); rc=$?
check "without sudo" "$rc" "$out"

# A sudo that refuses this user, as for one who is not in the sudoers file.
printf '#!/bin/sh\necho "user is not in the sudoers file." >&2\nexit 1\n' >"$bin/sudo"
chmod +x "$bin/sudo"
out=$(PATH="$bin" bash "$root/scripts/setup.sh" 2>&1 </dev/null); rc=$?
check "with a sudo that refuses" "$rc" "$out"

exit $((failures > 0))
