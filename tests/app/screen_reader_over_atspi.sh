#!/usr/bin/env bash
# The screen-reader test in a real desktop session: an X server, a session bus, the accessibility bus
# and readers (atspi_walker) that walk the program's tree over AT-SPI and ask about its events while the
# test opens and closes every screen, list, menu and dialog, and while a reader presses through the word
# lists. Qt's accessibility bridge then answers the readers' calls from the event loop, between the
# program's own steps, as it does for Orca.
# Usage: screen_reader_over_atspi.sh <app_ui_tests> <atspi_walker>
set -u
tests=$1 walker=$2
. "$(dirname "$0")/desktop_session.sh" "$0" "$@"
failed=0 runs=0
# One run of the program's test with readers beside it.
# Usage: run <gtest filter> <reader's mode>...
run() {
  local filter=$1 app status reader_status i
  shift
  local modes=("$@")
  # Made by the program once its tests have ended: the readers then take its silence for its end. A
  # name of each run's own, never there before it starts: one left by an earlier run would hide a
  # freeze of this one.
  runs=$((runs + 1))
  export WELKO_TESTS_DONE_FILE=$runtime/tests-done-$runs
  rm -f "$WELKO_TESTS_DONE_FILE"
  "$tests" --gtest_filter="$filter" &
  app=$!
  local readers=()
  for mode in "$@"; do
    WELKO_ATSPI_APP_PID=$app "$walker" "$mode" >"$runtime/reader${#readers[@]}" 2>&1 &
    readers+=($!)
  done
  wait $app
  status=$?
  for i in "${!readers[@]}"; do
    wait "${readers[$i]}"
    reader_status=$?
    echo "reader $i (${modes[$i]}): $(tail -n 3 "$runtime/reader$i" | tr '\n' ' ')"
    if [ $reader_status -ne 0 ]; then
      echo "that reader did not do its part (status $reader_status)"
      failed=1
    fi
  done
  if [ $status -ne 0 ]; then
    echo "the program ended with status $status while the readers asked ($filter)"
    failed=1
  fi
}
# Every screen opening and closing, with a reader walking the tree.
run '*AScreenReaderReads*' walk
# The word lists pressed by a reader (the test starts its presses: atspi_walker press ...), while two
# readers walk the tree and ask again about objects met before, and a third asks about every event.
export WELKO_ATSPI_WALKER=$walker
run '*AScreenReaderPresses*' walk walk events
exit $failed
