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
# same; given "remove", the action's destroy raises when the mod takes it
# out of the walker's index while the walker is busy, and the walker must
# think and move again. The test checks the mod's lines, that the error
# was reported once with a traceback through the mod's script, that no AI
# thread died and that no other script failed. Given "run_destroys", the
# action's run destroys its own walker, another walker must move on, and
# nothing may be reported at all; "start_destroys" the same from its start,
# "execute_destroys" from the start of an action its start executes;
# "run_destroys_other": its run destroys another walker and its own moves on.
# Given "always", the action's start_thinking raises every time, and one
# line names the walker, the action and the hook once it has raised ten
# times in a row. Given "every", each walker's action
# raises in each of its hooks once, on the roads the mod leads each walker
# down, and every walker left must think and move on: each report is one
# of those raises.
#   ai_stop_test.sh LAUNCHER GAME_DIR [stop|stop_thinking|destroy|remove|run_destroys|start_destroys|execute_destroys|run_destroys_other|always|every]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath "$1")
step=${3:-stop}
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
game_copy "ai $step" "$(realpath "$2")" "$here/ai_stop_check"

run_headless 150 "$bin" mods.ai_stop_check.enabled=true "mods.ai_stop_check.raise_in=$step"
checks() { mod_lines ai_stop_check "ai stop check"; }
no_thread_died() {
  if grep -qE 'thread [0-9]+ \(ai .*\) died' "$log"; then
    fail "an AI thread died: $(grep -E -m 3 'thread [0-9]+ \(ai .*\) died' "$log")"
  fi
  if grep -q 'CHECK failed' "$log"; then
    fail "a check failed: $(grep -m 3 'CHECK failed' "$log")"
  fi
}
# Every walker's roads were played and each report is one of the mod's
# raises.
every_checks() {
  local got=$1 line
  for line in "the raising action is added to 3 walkers" \
      "walker 1: its start raises" "walker 1: its run raises" "walker 1: its stop raises" \
      "walker 1: its stop_thinking raises" "walker 1: its start_thinking raises" \
      "walker 2: its action is removed" "walker 2: its destroy raises" \
      "walker 3: its entity state changes" "walker 3: its start_thinking raises" \
      "walker 3: its entity is destroyed" "walker 3: its destroy raises" \
      "walker 1: done" "walker 2: done" "walker 3: done" "every walker thinks on"; do
    grep -qxF "$line" <<<"$got" || fail "the mod did not write \"$line\"; it wrote:
$got"
  done
  no_thread_died
  local reports own
  reports=$(grep -c -- '-- Script Error' "$log" || true)
  own=$(awk '/-- Script Error/ { inside = 1; mine = 0 }
             inside && /raises on purpose/ { mine = 1 }
             inside && /-- Lua Error End/ { inside = 0; if (mine) n++ }
             END { print n + 0 }' "$log")
  [ "$reports" -eq "$own" ] || fail "$reports script errors, $own of them the mod's raises: $(grep -A 8 -- '-- Script Error' "$log" | grep -v 'raises on purpose' | head -n 40)"
  [ "$own" -gt 0 ] || fail "no raise of the mod was reported"
}
[ "$status" -eq 0 ] \
  || fail "exit code $status, not 0; the mod's lines: $(checks); standard error: $(tail -n 20 "$work/err")"

if [ "$step" = every ]; then
  every_checks "$(checks)"
  exit "$failed"
fi

got=$(checks | sed 's/^action added to .*/action added/' || true)
if [ "$step" = always ]; then
  expected="action added
the raising action raises
it raised twelve times"
  [ "$got" = "$expected" ] || fail "the mod's steps were
$got
not
$expected"
  no_thread_died
  named=$(grep -cE ' [|] +1 [|] +ai\.lua_action [|] .+ action "raising_stop" raised from its start_thinking 10 times in a row$' "$log" || true)
  [ "$named" -eq 1 ] || fail "$named lines naming the raising hook, not one: $(grep -m 3 'times in a row' "$log")"
  exit "$failed"
fi
case "$step" in
  run_destroys | start_destroys | execute_destroys) after="its ${step%_destroys} destroyed its walker
another walker moves" ;;
  run_destroys_other) after="its run destroyed another walker
the walker moves on" ;;
  destroy) after="its destroy raises
the action is destroyed" ;;
  *) after="its $step raises
the walker thinks again
the walker moves again" ;;
esac
expected="action added
the raising action runs
$after"
[ "$got" = "$expected" ] || fail "the mod's steps were
$got
not
$expected"

if [ "$step" = run_destroys ] || [ "$step" = start_destroys ] || [ "$step" = execute_destroys ] \
    || [ "$step" = run_destroys_other ]; then
  no_thread_died
  reports=$(grep -c -- '-- Script Error' "$log" || true)
  [ "$reports" -eq 0 ] || fail "$reports script errors, not none: $(grep -A 8 -- '-- Script Error' "$log" | head -n 40)"
  exit "$failed"
fi
no_thread_died
reports=$(grep -c -- '-- Script Error' "$log" || true)
raised=$(grep -c "this $step raises on purpose" "$log" || true)
if [ "$reports" -ne 1 ] || [ "$raised" -ne 1 ]; then
  fail "$reports script errors and $raised lines of the $step's error, not one each: $(grep -A 8 -- '-- Script Error' "$log" | head -n 40)"
fi
report=$(sed -n '/-- Script Error/,/-- Lua Error End/p' "$log")
if [ "$step" = remove ]; then
  # The action's destroy is a protected call: its error comes back as a
  # text, which names the place in the mod.
  grep -q 'ai_stop_check/server.lua:[0-9]*: ai stop check: this remove raises' <<<"$report" \
    || fail "the $step's report does not name the mod's line: $report"
else
  sed -n '/stack traceback:/,$p' <<<"$report" | grep -q 'ai_stop_check/server.lua:' \
    || fail "the $step's report has no traceback through the mod: $report"
fi
exit "$failed"
