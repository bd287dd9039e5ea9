#!/usr/bin/env bash
# Scripts that run in the middle of the engine's own work, in the
# launcher's whole run on a copy of the game with the deep_notice_check mod
# beside it, under an Xvfb of its own: finalizers that raise during the
# passes and the save's collection, synchronous notices three deep whose
# last ends the mod list they notify, tile notices that end their terrain
# while its tiles change, notices from a coroutine the callback thread
# resumes. Each is a script error at most; the game saves,
# loads and plays on.
#   deep_notices_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
checks() { mod_lines deep_notice_check "deep notice check" || true; }
game_copy "deep notices" "$(realpath "$2")" "$here/deep_notice_check" "$here/../test_saves"
run_headless 170 "$(realpath "$1")" mods.deep_notice_check.enabled=true mods.test_saves.enabled=true
[ "$status" -eq 0 ] \
  || fail "exit code $status, not 0; the mod's lines: $(checks); standard error: $(tail -n 20 "$work/err")"

expected="finalizers raised: true, the passes go on
the third notice removes the mod list: depth 3, entity true, mod_list false
the third notice destroys its entity: depth 3, entity false, mod_list false
a tile notice removes the terrain: heard 1, entity true, terrain false
a tile notice destroys its entity: heard 1, entity false, terrain false
notices from a coroutine the callback thread resumes: heard 3, on a free thread true, the coroutine yielded then finished
saved
played on after the load
the client played on after the load"
got=$(checks)
[ "$got" = "$expected" ] || fail "the mod's lines were
$got
not
$expected"
grep -q 'deep notice check: a finalizer raises' "$log" \
  || fail "no finalizer's error was reported"
grep -q 'deep notice check: a notice raises in a coroutine' "$log" \
  || fail "no error of the notice in a coroutine was reported"
exit "$failed"
