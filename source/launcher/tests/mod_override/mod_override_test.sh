#!/usr/bin/env bash
# A mod's overrides in the launcher's whole run, on a copy of the game with
# the override_check and override_target mods beside it, under an Xvfb of
# its own: override_check overrides a data file and an entity of
# override_target, and its server script reads them through load_json and
# convert_to_canonical_path, each by the override's own spelling and by
# others, and creates the entity. Every spelling must give the overriding
# file. The merge_a, merge_b and merge_c mods beside them override and mix
# into each other's files, some named with "." components: each mixinto
# must reach the file that is read for its target, by every spelling, and
# the entities made from it. The run must end with exit code 0 and no
# script error.
#   mod_override_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath "$1")
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
game_copy "mod override" "$(realpath "$2")" "$here/override_check" "$here/override_target" \
  "$here/merge_a" "$here/merge_b" "$here/merge_c"

run_headless 150 "$bin" mods.override_check.enabled=true mods.override_target.enabled=true \
  mods.merge_a.enabled=true mods.merge_b.enabled=true mods.merge_c.enabled=true
checks() { mod_lines override_check "override check"; }
[ "$status" -eq 0 ] \
  || fail "exit code $status, not 0; the mod's lines: $(checks); standard error: $(tail -n 20 "$work/err")"

expected="load_json /override_target/data/which.json: override_check
convert_to_canonical_path /override_target/data/which.json: override_check/which.json
load_json override_target/data/which.json: override_check
convert_to_canonical_path override_target/data/which.json: override_check/which.json
load_json override_target:thing: override_check
convert_to_canonical_path override_target:thing: override_check/thing.json
load_json /override_target/entities/thing: override_check
convert_to_canonical_path /override_target/entities/thing: override_check/thing.json
the created entity has a mob: true
load_json /merge_a/data/a.json: b into a, c's a
load_json /merge_a/./data/a.json: b into a, c's a
load_json merge_b/data/b.json: c into b, a's b
load_json /merge_b/./data/./b.json: c into b, a's b
load_json merge_c:thing: a into c, b's thing
load_json /merge_c/./entities/thing: a into c, b's thing
the entity merge_c:thing has a mob: true
the entity /merge_c/./entities/thing has a mob: true"
got=$(checks || true)
[ "$got" = "$expected" ] || fail "the mod's lines were
$got
not
$expected"

errors=$(bash "$here/../../../../scripts/lib/check_run_log" "$log" 2>&1) || fail "$errors"
exit "$failed"
