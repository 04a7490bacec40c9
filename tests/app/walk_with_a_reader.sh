#!/usr/bin/env bash
# The focus walk in a desktop session with accessibility on: an X server, a session bus and the
# accessibility bus, so that Qt tells a screen reader what happens and the walk checks that too.
# Usage: walk_with_a_reader.sh <app_ui_tests>
set -u
tests=$1
. "$(dirname "$0")/desktop_session.sh" "$0" "$@"
"$tests" --gtest_filter='FocusRuleUiTest.*'
