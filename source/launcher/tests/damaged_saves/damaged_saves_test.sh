#!/usr/bin/env bash
# Saves the game cannot use or cannot delete, in the launcher's whole run on
# a copy of the game with the damaged_saves_check mod beside it, under an
# Xvfb of its own. The mod saves "whole"; this test makes two damaged
# copies of it (one whose walker's mob the file does not hold, one whose
# container names a child 99999) and makes "whole" a save the game cannot
# delete (an immutable file: the test runs as root). The mod saves over it
# twice, loads each damaged copy, each refused with a line naming the map,
# the key and the id and followed by a fresh game that plays on, and last
# loads "whole" again, which gives back the walker.
#   damaged_saves_test.sh LAUNCHER GAME_DIR
# Exit code 77 (skipped) where the file system takes no immutable files.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Under the Xvfb: the launcher in the work folder, answered through the
# mod's saved objects until it ends; its exit code is this one's.
if [ "${1:-}" = --drive ]; then
  bin=$2
  work=$3
  answers=$work/saved_objects/damaged_saves_check
  saves=$work/saved_games
  (cd "$work" && exec "$bin" mods.damaged_saves_check.enabled=true) &
  game=$!
  damaged=0
  while kill -0 "$game" 2>/dev/null; do
    if [ "$damaged" -eq 0 ] && [ -f "$answers/saved.json" ]; then
      walker=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["walker"])' \
        "$answers/set_up.json")
      python3 "$here/damage_save.py" "$saves/whole" "$saves/no_mob" no_mob "$walker" \
        >"$work/no_mob_id"
      python3 "$here/damage_save.py" "$saves/whole" "$saves/bad_child" bad_child "$walker" \
        >"$work/bad_child_id"
      chattr +i "$saves/whole/server_state.bin"
      echo '{"damaged": true}' >"$answers/damaged.tmp"
      mv "$answers/damaged.tmp" "$answers/damaged.json"
      damaged=1
    fi
    sleep 0.2
  done
  status=0
  wait "$game" || status=$?
  exit "$status"
fi

bin=$(realpath "$1")
game=$(realpath "$2")
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
game_copy "damaged saves" "$game" "$here/damaged_saves_check"
# What stays immutable would outlast the copy's removal.
trap 'chattr -R -i "$work" 2>/dev/null || true; rm -rf "$work"' EXIT
probe=$work/immutable_probe
touch "$probe"
if ! chattr +i "$probe" 2>/dev/null; then
  echo "damaged saves test: skipped: this file system takes no immutable files" >&2
  exit 77
fi
chattr -i "$probe"
rm -f "$probe"

run_headless 160 bash "$here/damaged_saves_test.sh" --drive "$bin" "$work"
lines=$(mod_lines damaged_saves_check "damaged saves check" || true)
[ "$status" -eq 0 ] \
  || fail "exit code $status, not 0; the mod's lines: $lines; standard error: $(tail -n 20 "$work/err")"

expected="set up
saved whole
saved over the save that cannot be deleted
saved again
played on at step loading_no_mob with no walker
played on at step loading_bad_child with no walker
loaded, the walker is back
played on at step loading_whole with the walker
the client played on after the last load"
[ "$lines" = "$expected" ] || fail "the mod's lines were
$lines
not
$expected"

# Each damaged save refused once, naming the map, the key and the id.
refused() { grep -cE "Failed to load: could not load object [0-9]+: map [0-9]+ entry $1 names object $2, which the save does not hold" "$log" || true; }
mob=$(cat "$work/no_mob_id" 2>/dev/null || echo none)
[ "$(refused '"mob"' "$mob")" = 1 ] \
  || fail "no one refusal of the save without the walker's mob $mob: $(grep 'Failed to load' "$log" | head -n 3)"
[ "$(refused 99999 99999)" = 1 ] \
  || fail "no one refusal of the save with child 99999: $(grep 'Failed to load' "$log" | head -n 3)"
[ "$(grep -c 'Failed to load' "$log" || true)" = 2 ] \
  || fail "other loads failed: $(grep 'Failed to load' "$log")"

# The save that could not be deleted was said and moved aside, once; no
# later save wrote into what it left.
aside=$work/saved_games/tmp_save_stuck
grep -qE '\| +0 \| .*cannot remove the folder .*; it is kept at ' "$log" \
  || fail "no level 0 line of the folder that could not be removed"
[ "$(find "$aside" -name server_state.bin 2>/dev/null | wc -l)" = 1 ] \
  || fail "not one old save in $aside: $(find "$work/saved_games" | head -n 20)"
[ ! -e "$work/saved_games/tmp_save" ] || fail "a staging folder was left"
if grep -q 'could not open save file' "$log"; then
  fail "a save could not be written: $(grep 'could not open save file' "$log" | head -n 3)"
fi
if grep -q -- '-- Script Error' "$log"; then
  fail "a script failed: $(grep -A 8 -m 3 -- '-- Script Error' "$log")"
fi
exit "$failed"
