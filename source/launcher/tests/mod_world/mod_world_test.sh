#!/usr/bin/env bash
# A mod's world in the launcher's whole run, on a copy of the game with the
# mod_world_check mod beside it, under an Xvfb of its own. The mod's server
# half raises events whose first listener raises, removes a Lua component
# of an entity, and destroys a controller that its saved data names; its
# client half saves and loads. The test checks that each raising listener
# was reported once and the listener after it still heard the event, that
# the removed component stayed removed through the load (its create ran
# once), that the destroyed controller refused its method before the save
# and after the load with a line naming it and the caller, and that the
# run ended with exit code 0.
#   mod_world_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath "$1")
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
game_copy "mod world" "$(realpath "$2")" "$here/mod_world_check" "$here/../test_saves"

run_headless 160 "$bin" mods.mod_world_check.enabled=true mods.test_saves.enabled=true
# The mod's lines of both halves, in the order written.
lines=$(mod_lines mod_world_check "mod world check" || true)
if [ "$status" -ne 0 ]; then
  fail "exit code $status, not 0; the mod's lines: $lines; standard error: $(tail -n 20 "$work/err")"
fi

expected="the raiser went on
marker created
before the save: table destroyed true ping nil
heard plain 1, queued 1, post_create 1
saved
after the load: marker nil
after the load: table destroyed true ping nil
exiting"
[ "$lines" = "$expected" ] || fail "the mod's lines were
$lines
not
$expected"

# Each raising listener once, and no other script error.
for event in plain queued veldrin:entity:post_create; do
  count=$(grep -c -- "listener of $event: .*broke on $event" "$log" || true)
  [ "$count" -eq 1 ] || fail "the error of $event was reported $count times, not once"
done
reports=$(grep -c -- '-- Script Error' "$log" || true)
[ "$reports" -eq 3 ] \
  || fail "$reports script errors, not 3: $(grep -A 4 -- '-- Script Error' "$log" | head -n 60)"

refusal='call of "ping" on the destroyed controller "mod_world_check:pinger" from mod_world_check/server.lua:'
count=$(grep -cF -- "$refusal" "$log" || true)
[ "$count" -eq 2 ] || fail "$count refusals of ping naming the controller and caller, not 2"
exit "$failed"
