#!/usr/bin/env bash
# Scripts' stores in the launcher's whole run, on a copy of the game with
# the store_check mod beside it, under an Xvfb of its own: destinations
# given a box they watch as their adjacent region return, every store
# refuses what neither a save nor a client update could write with an
# error that names its kind, a stored table that comes to hold a coroutine
# is left out of the client's update with one log line, and the game steps
# on until the mod ends it with exit code 0.
#   script_stores_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath "$1")
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
game_copy "script stores" "$(realpath "$2")" "$here/store_check"

run_headless 150 "$bin" mods.store_check.enabled=true
checks() { mod_lines store_check "store check"; }
[ "$status" -eq 0 ] \
  || fail "exit code $status, not 0; the mod's lines: $(checks); standard error: $(tail -n 20 "$work/err")"

expected="destination region returned, adjacent is its own box: true
destination reserved returned, adjacent is its own box: true
destination shared returned, adjacent is its own box: true"
for store in data_store mod_list numbermap stringmap point3map; do
  for kind in coroutine userdata table; do
    expected+="
$store refused a $kind: true"
  done
done
expected+="
stores done
a stored table holds a coroutine
30 passes, the game steps on
exiting"
got=$(checks)
[ "$got" = "$expected" ] || fail "the mod's lines were
$got
not
$expected"

left_out=$(grep -cE '\| +1 \| +dm.streamer +\| leaving object [0-9]+ out of the update: unknown type 8 in LuaToProtobuf$' "$log" || true)
[ "$left_out" -eq 1 ] || fail "$left_out lines of an object left out of the update, not 1"
if grep -q 'in LuaToProtobuf' "$work/err"; then
  fail "replication ended the run: $(grep 'LuaToProtobuf' "$work/err")"
fi
errors=$(bash "$here/../../../../scripts/lib/check_run_log" "$log" 2>&1) || fail "$errors"
exit "$failed"
