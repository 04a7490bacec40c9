# Sourced by a test that needs a desktop session with accessibility on, with the test script's own path
# and arguments: `. desktop_session.sh "$0" "$@"`. Runs the script again inside an X server and a session
# bus, then starts the accessibility bus, so that Qt tells a screen reader what happens. A machine
# without these tools skips the test (status 77).
for tool in xvfb-run dbus-run-session /usr/libexec/at-spi-bus-launcher; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
if [ -z "${WELKO_DESKTOP_SESSION:-}" ]; then
  export WELKO_DESKTOP_SESSION=1
  exec xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- "$@"
fi
runtime=$(mktemp -d)
trap 'kill $launcher 2>/dev/null; rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
export WELKO_TEST_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
