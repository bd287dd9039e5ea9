#!/usr/bin/env bash
# Scripts that run inside the engine's own work, in the launcher's whole
# run on a copy of the game with the hook_changes_check mod beside it,
# under an Xvfb of its own: hooks that the client's update asks while it
# walks values and that make, change or empty data-model objects are
# refused, and each object that asked is left out of the update with one
# log line; a hook that lets a map go with a full collection is not; a JSON
# walk whose hook rehashes the table walked fails with the error's text; a
# data store's modify from a coroutine runs on that coroutine; a server
# module whose hook raises while its update is missing is a script error
# each time; the game steps on until the mod ends it with exit code 0.
#   hook_changes_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath "$1")
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
game_copy "hook changes" "$(realpath "$2")" "$here/hook_changes_check"

run_headless 150 "$bin" mods.hook_changes_check.enabled=true
checks() { mod_lines hook_changes_check "hook changes"; }
[ "$status" -eq 0 ] \
  || fail "exit code $status, not 0; the mod's lines: $(checks); standard error: $(tail -n 20 "$work/err")"

refused="cannot change the data model while an update is sent"
# As the bindings raise a native failure.
raised="std::exception: '$refused'"
expected="a hook that rehashes the table walked fails the walk: true
a modify from a coroutine runs on it: true
make a map: $raised
make a data store: $raised
change a map: $raised
let a map go: done
empty the map walked: $raised, the map holds 1 and 2
the lost map is gone: true
the module hook raised 3 times, 40 passes, the game steps on"
got=$(checks)
[ "$got" = "$expected" ] || fail "the mod's lines were
$got
not
$expected"

# One line for each object whose walk was refused: three data stores' data
# and the map that was walked.
left_out=$(grep -F "out of the update: " "$log" | grep -cF "$refused" || true)
[ "$left_out" -eq 4 ] || fail "$left_out lines of an object left out of the update, not 4"
# The module's raises (the same error, logged once) are the only script
# errors.
errors=$(bash "$here/../../../../scripts/lib/check_run_log" "$log" 2>&1 || true)
expected_errors="run check: 1 script errors logged in $log:
  c++ exception: no update here"
[ "$errors" = "$expected_errors" ] || fail "script errors other than the module's: $errors"
exit "$failed"
