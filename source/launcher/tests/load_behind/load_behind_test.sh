#!/usr/bin/env bash
# Loads asked for while the client is behind the server's updates end: the
# launcher's whole run on a copy of the game with the load_behind_check mod
# beside it, under an Xvfb of its own. The mod saves, then three times
# holds a client frame 600 ms and loads that save in the same frame. The
# test checks that each load ended (the mod heard "veldrin:game_loaded"),
# that none failed, that no script failed and that the run ended with exit
# code 0; a load that never ends runs into the timeout (exit code 124).
#   load_behind_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath "$1")
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
game_copy "load behind" "$(realpath "$2")" "$here/load_behind_check"

run_headless 150 "$bin" mods.load_behind_check.enabled=true
checks() { mod_lines load_behind_check "load behind check"; }
[ "$status" -eq 0 ] \
  || fail "exit code $status, not 0; the mod's lines: $(checks); standard error: $(tail -n 20 "$work/err")"

expected="saved
load 1 asked after a frame held 600 ms
load 1 ended
load 2 asked after a frame held 600 ms
load 2 ended
load 3 asked after a frame held 600 ms
load 3 ended
exiting"
got=$(checks || true)
[ "$got" = "$expected" ] || fail "the mod's steps were
$got
not
$expected"
errors=$(bash "$here/../../../../scripts/lib/check_run_log" "$log" 2>&1) || fail "$errors"
if [ "$failed" -ne 0 ] && [ -n "${LOAD_BEHIND_KEEP:-}" ]; then cp "$log" "$LOAD_BEHIND_KEEP"; fi
exit "$failed"
