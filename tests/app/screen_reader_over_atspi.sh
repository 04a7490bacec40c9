#!/usr/bin/env bash
# The screen-reader test in a real desktop session: an X server, a session bus, the accessibility bus
# and a reader (atspi_walker) that walks the program's tree over AT-SPI while the test opens and closes
# every screen, list, menu and dialog. Qt's accessibility bridge then answers the reader's calls from
# the event loop, between the program's own steps, as it does for Orca.
# Usage: screen_reader_over_atspi.sh <app_ui_tests> <atspi_walker>
set -u
tests=$1 walker=$2
for tool in xvfb-run dbus-run-session /usr/libexec/at-spi-bus-launcher; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
if [ -z "${WELKO_ATSPI_INNER:-}" ]; then
  export WELKO_ATSPI_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- "$0" "$tests" "$walker"
fi
runtime=$(mktemp -d)
trap 'kill $launcher 2>/dev/null; rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
export WELKO_TEST_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$tests" --gtest_filter='*AScreenReaderReads*' &
app=$!
"$walker" >"$runtime/walk" 2>&1 &
reader=$!
wait $app
app_status=$?
wait $reader
reader_status=$?
echo "reader: $(cat "$runtime/walk")"
if [ $app_status -ne 0 ]; then
  echo "the program ended with status $app_status while the reader walked"
  exit 1
fi
if [ $reader_status -ne 0 ]; then
  echo "the reader did not walk the program's tree (status $reader_status)"
  exit 1
fi
