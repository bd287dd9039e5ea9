#!/usr/bin/env bash
# A script's controller without a metatable or a destroy of its own, in the
# launcher's whole run on a copy of the game with the controller_check mod
# beside it, under an Xvfb of its own: created twice on one data store it
# is one table both times, its destroy runs, no check fails and no script
# error is logged, and the mod ends the game with code 0.
#   controllers_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath "$1")
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
game_copy "controllers" "$(realpath "$2")" "$here/controller_check"

run_headless 150 "$bin" mods.controller_check.enabled=true
checks() { mod_lines controller_check "controller check"; }
[ "$status" -eq 0 ] \
  || fail "exit code $status, not 0; the mod's lines: $(checks); standard error: $(tail -n 20 "$work/err")"

expected="created twice, one table: true
destroyed
exiting"
got=$(checks)
[ "$got" = "$expected" ] || fail "the mod's lines were
$got
not
$expected"
if grep -q 'Assertion Failed' "$log"; then
  fail "a check failed: $(grep -m 3 'Assertion Failed' "$log")"
fi
errors=$(bash "$here/../../../../scripts/lib/check_run_log" "$log" 2>&1) || fail "$errors"
exit "$failed"
