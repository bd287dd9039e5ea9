#!/usr/bin/env bash
# The engine's report of a failed event trigger, made outside any call from Lua,
# when a script replaced debug.traceback with one that raises, in the
# launcher's whole run on a copy of the game with the strict_lookups_check
# mod beside it, under an Xvfb of its own: the failure is reported without
# a traceback and the game steps on until the mod ends it with exit code 0,
# not by a panic.
#   strict_lookups_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
checks() { mod_lines strict_lookups_check "strict lookups check" || true; }
game_copy "strict lookups" "$(realpath "$2")" "$here/strict_lookups_check"
run_headless 150 "$(realpath "$1")" mods.strict_lookups_check.enabled=true
[ "$status" -eq 0 ] \
  || fail "exit code $status, not 0; the mod's lines: $(checks); standard error: $(tail -n 20 "$work/err")"

expected="the trigger fails
10 passes, the game steps on"
got=$(checks)
[ "$got" = "$expected" ] || fail "the mod's lines were
$got
not
$expected"
grep -q 'strict lookups trigger failed' "$log" \
  || fail "the trigger's failure was not reported: $(grep -A 8 -- '-- Script Error' "$log" | head -n 40)"
grep -q 'aborting traceback.  no tracebacks here' "$log" \
  || fail "the raising traceback was not logged"
exit "$failed"
