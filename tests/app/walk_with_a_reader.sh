#!/usr/bin/env bash
# The focus walk in a desktop session with accessibility on: an X server, a session bus and the
# accessibility bus, so that Qt tells a screen reader what happens and the walk checks that too.
# Usage: walk_with_a_reader.sh <app_ui_tests>
set -u
tests=$1
for tool in xvfb-run dbus-run-session /usr/libexec/at-spi-bus-launcher; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
if [ -z "${WELKO_WALK_INNER:-}" ]; then
  export WELKO_WALK_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- "$0" "$tests"
fi
runtime=$(mktemp -d)
trap 'kill $launcher 2>/dev/null; rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
export WELKO_TEST_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$tests" --gtest_filter='FocusRuleUiTest.*'
