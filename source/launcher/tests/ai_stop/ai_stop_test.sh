#!/usr/bin/env bash
# An AI action whose stop raises ends neither the walker's AI nor its
# walking, in the launcher's whole run on a copy of the game with the
# ai_stop_check mod beside it, under an Xvfb of its own: the mod gives a
# walker an action that runs once and raises in its stop (or, given
# "stop_thinking", aborts in its start and raises in its stop_thinking),
# and ends the game with code 0 once the walker's AI has thought again and
# the walker moved; given "destroy", the action only thinks, the mod
# destroys the walker, the action's stop_thinking raises in that destroy,
# and the game ends with code 0 once the action was destroyed all the
# same. The test checks the mod's lines, that the error was reported once
# with a traceback through the mod's script, that no AI thread died and
# that no other script failed.
#   ai_stop_test.sh LAUNCHER GAME_DIR [stop|stop_thinking|destroy]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath "$1")
step=${3:-stop}
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
game_copy "ai $step" "$(realpath "$2")" "$here/ai_stop_check"

run_headless 150 "$bin" mods.ai_stop_check.enabled=true "mods.ai_stop_check.raise_in=$step"
checks() { mod_lines ai_stop_check "ai stop check"; }
[ "$status" -eq 0 ] \
  || fail "exit code $status, not 0; the mod's lines: $(checks); standard error: $(tail -n 20 "$work/err")"

got=$(checks | sed 's/^action added to .*/action added/' || true)
if [ "$step" = destroy ]; then
  after="the action is destroyed"
else
  after="the walker thinks again
the walker moves again"
fi
expected="action added
the raising action runs
its $step raises
$after"
[ "$got" = "$expected" ] || fail "the mod's steps were
$got
not
$expected"

if grep -qE 'thread [0-9]+ \(ai .*\) died' "$log"; then
  fail "an AI thread died: $(grep -E -m 3 'thread [0-9]+ \(ai .*\) died' "$log")"
fi
reports=$(grep -c -- '-- Script Error' "$log" || true)
raised=$(grep -c "this $step raises on purpose" "$log" || true)
if [ "$reports" -ne 1 ] || [ "$raised" -ne 1 ]; then
  fail "$reports script errors and $raised lines of the $step's error, not one each: $(grep -A 8 -- '-- Script Error' "$log" | head -n 40)"
fi
report=$(sed -n '/-- Script Error/,/-- Lua Error End/p' "$log")
sed -n '/stack traceback:/,$p' <<<"$report" | grep -q 'ai_stop_check/server.lua:' \
  || fail "the $step's report has no traceback through the mod: $report"
exit "$failed"
