#!/usr/bin/env bash
# Synchronous traces that end what is changing, one, two and three notices
# deep, in the launcher's whole run on a copy of the game with the
# container_check mod beside it, under an Xvfb of its own: a child's end
# whose container's notice ends the next children and then the container's
# entity; a material map's addition whose notice adds more and then removes
# the render info; a destination region whose notice points the destination
# at further boxes. Each change finishes, what the callbacks ended is gone,
# and the game steps on until the mod ends it with exit code 0.
#   container_ends_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
checks() { mod_lines container_check "container check" || true; }
game_copy "container ends" "$(realpath "$2")" "$here/container_check"
run_headless 150 "$(realpath "$1")" mods.container_check.enabled=true
[ "$status" -eq 0 ] \
  || fail "exit code $status, not 0; the mod's lines: $(checks); standard error: $(tail -n 20 "$work/err")"

expected=""
for depth in 1 2 3; do
  expected+="a child ends its parent $depth deep: heard $depth, parent false, children left $((3 - depth))
a material map removes its render info $depth deep: heard $depth, render_info false
a region moves its destination $depth deep: heard $((depth + 1)), then 1
"
done
expected+="30 passes, the game steps on"
got=$(checks)
[ "$got" = "$expected" ] || fail "the mod's lines were
$got
not
$expected"
errors=$(bash "$here/../../../../scripts/lib/check_run_log" "$log" 2>&1) || fail "$errors"
exit "$failed"
