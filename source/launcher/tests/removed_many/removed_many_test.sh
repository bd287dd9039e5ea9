#!/usr/bin/env bash
# A walker whose template lists 1,025 Lua components, each removed by a
# script, through the client's replica, a save and a load in the launcher's
# whole run, on a copy of the game with the removed_many_check mod beside it
# (its manifest and the walker's template are written here), under an Xvfb
# of its own: the client stays connected, the load keeps every removal, and
# both halves play on.
#   removed_many_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath "$1")
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
game_copy "removed many" "$(realpath "$2")" "$here/removed_many_check" "$here/../test_saves"

mod=$work/mods/removed_many_check
python3 - "$mod" <<'PY'
import json, sys
mod = sys.argv[1]
parts = ['part_%d' % i for i in range(1025)]
manifest = {
    'info': {'name': 'removed_many_check', 'version': 3, 'default_enabled': False},
    'server_init_script': 'removed_many_check.server',
    'client_init_script': 'removed_many_check.client',
    'aliases': {'walker': '/removed_many_check/walker.json'},
    'components': {p: '/removed_many_check/part.lua' for p in parts},
}
walker = {'components': dict({'mob': {}}, **{'removed_many_check:' + p: {} for p in parts})}
json.dump(manifest, open(mod + '/manifest.json', 'w'), indent=2)
json.dump(walker, open(mod + '/walker.json', 'w'), indent=2)
PY

run_headless 160 "$bin" mods.removed_many_check.enabled=true mods.test_saves.enabled=true
lines=$(mod_lines removed_many_check "removed many check" || true)
if [ "$status" -ne 0 ]; then
  fail "exit code $status, not 0; the mod's lines: $lines; standard error: $(tail -n 20 "$work/err")"
fi

expected="removed 1025
saved
after the load: removed 1025
played on after the load
the client played on after the load"
[ "$lines" = "$expected" ] || fail "the mod's lines were
$lines
not
$expected"
if grep -q 'refused an update' "$log"; then
  fail "the client refused an update: $(grep 'refused an update' "$log" | head -n 3)"
fi
exit "$failed"
