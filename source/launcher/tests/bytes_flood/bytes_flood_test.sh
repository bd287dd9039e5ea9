#!/usr/bin/env bash
# Bytes that are not UTF-8 in the launcher's whole run, on a copy of the
# game with the bytes_check mod (and test_saves) beside it, under an Xvfb of
# its own. The mod's server half keeps the bytes 255 254 in a data store
# that changes once a second and in its saved data; its client half asks
# for an answer that holds an infinity, then saves and loads; its page, in
# place of the game's, sends a call whose body is not UTF-8 and calls whose
# bodies escape half a character, long-polls calls whose answers hold an
# infinity, a function or bytes that are not UTF-8, makes a call that
# notifies before it answers, and traces two of the mod's JSON files, one
# whose text is Latin-1 (written here) and one in UTF-8. The test checks
# that the changes crossed to the client and the save without a line of
# the protobuf library about the text, that the bytes came back intact
# after the load, that the answers with the infinity settled the client's
# promise and the page's call with the writer's error, that the page's
# calls of bytes and half characters and the answers it cannot be given
# (the Latin-1 file's among them, with a line) were answered with a
# failure, that the UTF-8 file arrived unchanged, that the page heard the
# progress and then the answer, and that the run ended with exit code 0.
#   bytes_flood_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath "$1")
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
game_copy "bytes flood" "$(realpath "$2")" "$here/bytes_check" "$here/../test_saves"
# "Zoë" in Latin-1: the engine's own trace of a file answers it.
printf '{"name": "Zo\xeb"}\n' >"$work/mods/bytes_check/latin.json"

run_headless 150 "$bin" mods.bytes_check.enabled=true mods.test_saves.enabled=true
lines=$(mod_lines bytes_check "bytes check" || true)
if [ "$status" -ne 0 ]; then
  fail "exit code $status, not 0; the mod's lines: $lines; standard error: $(tail -n 20 "$work/err")"
fi

expected="infinity answered: failed Writing a number that is not finite
the store changed 6 times
after the load: store text intact true, key intact true, saved data intact true
exiting"
[ "$lines" = "$expected" ] || fail "the mod's lines were
$lines
not
$expected"

# The page's calls, once for each load of the page.
page=$(mod_lines bytes_check "bytes page" | sort -u || true)
refused='500 failed to dispatch /r/call/ : {"fn":"veldrin:get_current_ui_screen","long_poll":1}'
expected=$(sort -u <<EOF
infinity: 500 {"error":"Writing a number that is not finite"}
not utf-8: $refused
low surrogate: $refused
high surrogate: $refused
function: 500 {"error":"answer refused: a function has no JSON form"}
answer not utf-8: 500 {"error":"answer refused: a text that is not UTF-8 has no JSON form"}
notify then answer: veldrin_call_deferred veldrin_call_progress {"step":1}, veldrin_call_done {"answered":true}
trace not utf-8: 500 {"error":"answer refused: a text that is not UTF-8 has no JSON form"}
trace utf-8: veldrin_call_deferred veldrin_call_progress {"name":"Zoë 火","__self":"/bytes_check/names.json"}
EOF
)
[ "$page" = "$expected" ] || fail "the page's calls were answered
$page
not
$expected"

# The low half was refused as such, not for another fault (the parser
# itself refuses a high half alone).
halves=$(grep -c 'post data in http reactor escapes a surrogate that is no character' "$log" || true)
[ "$halves" -ge 1 ] || fail "no refusal of a lone low surrogate"

# The engine's refusal of the Latin-1 file names the trace's answer.
refusals=$(grep -cE ' [|] +1 [|] +rpc [|] .*http response to \[trace [0-9]+ /bytes_check/latin.json\].* answer refused: a text that is not UTF-8 has no JSON form$' "$log" || true)
[ "$refusals" -ge 1 ] || fail "no line refusing the Latin-1 file's answer: $(grep -h 'answer refused' "$log" | head -n 4)"

utf8=$(cat "$log" "$work/err" | grep -c 'invalid UTF-8' || true)
[ "$utf8" -eq 0 ] || fail "$utf8 lines about invalid UTF-8: $(grep -h 'invalid UTF-8' "$log" "$work/err" | head -n 4)"
errors=$(bash "$here/../../../../scripts/lib/check_run_log" "$log" 2>&1) || fail "$errors"
exit "$failed"
