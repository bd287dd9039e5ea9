#!/usr/bin/env bash
# Fields a script set through a save and a load in the launcher's whole
# run, on a copy of the game with the saved_fields_check mod beside it,
# under an Xvfb of its own: the entity's player, a unit's display name
# without a custom name, an item added at run time, a tilt, a navigation
# preference and a Lua component's data (a chain of 100,000 tables among
# them) come back as set, and both halves play on after the load.
#   saved_fields_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath "$1")
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
game_copy "saved fields" "$(realpath "$2")" "$here/saved_fields_check" "$here/../test_saves"

run_headless 160 "$bin" mods.saved_fields_check.enabled=true mods.test_saves.enabled=true
lines=$(mod_lines saved_fields_check "saved fields check" || true)
if [ "$status" -ne 0 ]; then
  fail "exit code $status, not 0; the mod's lines: $lines; standard error: $(tail -n 20 "$work/err")"
fi

expected="set
saved
after the load: player_id as saved
after the load: unit_info.display_name as saved
after the load: item.category as saved
after the load: item.stacks as saved
after the load: mob.rotation as saved
after the load: movement_modifier_shape.nav_preference_modifier as saved
after the load: saved_fields_check:notes data as saved
after the load: saved_fields_check:notes deep chain as saved
played on after the load
the client played on after the load"
[ "$lines" = "$expected" ] || fail "the mod's lines were
$lines
not
$expected"
reports=$(grep -c -- '-- Script Error' "$log" || true)
[ "$reports" -eq 0 ] \
  || fail "$reports script errors, not 0: $(grep -A 4 -- '-- Script Error' "$log" | head -n 60)"
exit "$failed"
