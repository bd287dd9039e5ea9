#!/usr/bin/env bash
# Errors inside the walk of a client's update, in the launcher's whole run
# on a copy of the game with the walk_check mod beside it, under an Xvfb of
# its own: a stored table whose hook rehashes it while the update walks it,
# and one whose "__fields" a hook gives as a number to the update, are each
# left out of the update with one log line; a "__fields" that is no table
# and a "__saved_variables" chain that never ends are refused where they
# are stored; the game steps on until the mod ends it with exit code 0.
#   walk_errors_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath "$1")
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
game_copy "walk errors" "$(realpath "$2")" "$here/walk_check"

run_headless 150 "$bin" mods.walk_check.enabled=true
checks() { mod_lines walk_check "walk check"; }
[ "$status" -eq 0 ] \
  || fail "exit code $status, not 0; the mod's lines: $(checks); standard error: $(tail -n 20 "$work/err")"

expected="stored
a __fields text is refused: true, nested: true
a __fields number is refused: true, nested: true
a __fields coroutine is refused: true, nested: true
an endless chain is refused: true
30 passes, the game steps on"
got=$(checks)
[ "$got" = "$expected" ] || fail "the mod's lines were
$got
not
$expected"

for why in "invalid key to 'next'" "__fields is a number, not a table"; do
  left_out=$(grep -cF "out of the update: $why" "$log" || true)
  [ "$left_out" -eq 1 ] || fail "$left_out lines of an object left out of the update for \"$why\", not 1"
done
errors=$(bash "$here/../../../../scripts/lib/check_run_log" "$log" 2>&1) || fail "$errors"
exit "$failed"
