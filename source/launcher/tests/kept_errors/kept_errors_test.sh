#!/usr/bin/env bash
# Values of the wrong kind that an AI action (a coroutine) hands to native
# code, which indexes or calls them, are Lua errors its pcall catches, in
# the launcher's whole run on a copy of the game with the
# kept_errors_check mod beside it, under an Xvfb of its own: the game
# steps on and ends with code 0, not by a panic. The test checks the mod's
# lines and that the data store's restore reported its own failure.
#   kept_errors_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath "$1")
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
game_copy "kept errors" "$(realpath "$2")" "$here/kept_errors_check"

run_headless 150 "$bin" mods.kept_errors_check.enabled=true
checks() { mod_lines kept_errors_check "kept errors check"; }
[ "$status" -eq 0 ] \
  || fail "exit code $status, not 0; the mod's lines: $(checks); standard error: $(tail -n 20 "$work/err")"

got=$(checks || true)
expected="action added
the action runs in a coroutine: true
append_active_activities raised: attempt to index a boolean value
call_obj raised: attempt to index a userdata value
create_controller returned
the game stepped on"
[ "$got" = "$expected" ] || fail "the mod's lines were
$got
not
$expected"
grep -q 'c++ exception: attempt to index a number value' "$log" \
  || fail "the data store's restore did not report its failure: $(grep -A 8 -- '-- Script Error' "$log" | head -n 40)"
exit "$failed"
