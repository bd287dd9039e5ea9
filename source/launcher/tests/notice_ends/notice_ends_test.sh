#!/usr/bin/env bash
# Synchronous traces that end what is changing, in the launcher's whole
# run on a copy of the game with the notice_check mod beside it, under an
# Xvfb of its own: a component's end removes it again, adds it again or
# adds another component while its entity removes it, and a destination's
# adjacent trace gives it another adjacent box, removes it or destroys its
# entity while the destination writes that box. Each leaves the entity as
# its callback made it, and the game steps on until the mod ends it with
# exit code 0.
#   notice_ends_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
checks() { mod_lines notice_check "notice check" || true; }
game_copy "notice ends" "$(realpath "$2")" "$here/notice_check"
run_headless 150 "$(realpath "$1")" mods.notice_check.enabled=true
[ "$status" -eq 0 ] \
  || fail "exit code $status, not 0; the mod's lines: $(checks); standard error: $(tail -n 20 "$work/err")"

expected="the end removes it again: unit_info false, item false
the end adds it again: unit_info true, item false
the end adds another: unit_info false, item true
the adjacent trace gives another adjacent box: entity true, destination true
the adjacent trace removes the destination: entity true, destination false
the adjacent trace destroys the entity: entity false, destination false
30 passes, the game steps on"
got=$(checks)
[ "$got" = "$expected" ] || fail "the mod's lines were
$got
not
$expected"
errors=$(bash "$here/../../../../scripts/lib/check_run_log" "$log" 2>&1) || fail "$errors"
exit "$failed"
