#!/usr/bin/env bash
# A saved game loads and plays on, in the launcher's whole run on a copy of
# the game with the save_load_check mod beside it, under an Xvfb of its own:
# the mod saves "first", loads it twice, has this test press Shift+F5 (the
# save-and-reload of the debug keys), then saves "second" and ends the game
# with a screenshot. The test copies "first" before it is loaded and checks
# that no load changed it, that each load ran the mod's client script again
# with one call of its "veldrin:game_loaded" listener, that the second save
# is whole, that the picture shows the world and the test game's marks
# (check_run_picture.py), that no script failed and that the run ended with
# exit code 0.
#   save_load_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Under the Xvfb: the launcher in the work folder, answered through the
# mod's saved objects until it ends; its exit code is this one's.
if [ "${1:-}" = --drive ]; then
  bin=$2
  work=$3
  answers=$work/saved_objects/save_load_check
  (cd "$work" && exec "$bin" mods.save_load_check.enabled=true enable_debug_keys=true) &
  game=$!
  copied=0
  pressed=0
  while kill -0 "$game" 2>/dev/null; do
    if [ "$copied" -eq 0 ] && [ -f "$answers/first_saved.json" ]; then
      cp -a "$work/saved_games/first" "$work/first_as_saved"
      echo '{"copied": true}' >"$answers/first_copied.tmp"
      mv "$answers/first_copied.tmp" "$answers/first_copied.json"
      copied=1
    fi
    if [ "$pressed" -eq 0 ] && [ -f "$answers/shift_f5_wanted.json" ]; then
      python3 "$here/press_keys.py" Shift_L F5 || echo "save load test: no key press" >&2
      pressed=1
    fi
    sleep 0.2
  done
  status=0
  wait "$game" || status=$?
  exit "$status"
fi

bin=$(realpath "$1")
game=$(realpath "$2")
# shellcheck source=game_copy.sh
source "$here/../game_copy.sh"
game_copy "save load" "$game"
cp -r "$here/save_load_check" "$work/mods/"

run_headless 160 bash "$here/save_load_test.sh" --drive "$bin" "$work"
checks() { mod_lines save_load_check "save load check"; }
[ "$status" -eq 0 ] \
  || fail "exit code $status, not 0; the mod's lines: $(checks); standard error: $(tail -n 20 "$work/err")"

# The script at the new game and again after each of the three loads, each
# load's listener called once, in the step that load was made in.
expected="client script runs at step new_game
save first done
client script runs at step loading_first
game_loaded call 1 at step loading_first
client script runs at step loading_again
game_loaded call 1 at step loading_again
client script runs at step shift_f5_asked
game_loaded call 1 at step shift_f5_asked
save second done"
got=$(checks | grep -v '^screenshot \|^exiting$' || true)
[ "$got" = "$expected" ] || fail "the mod's steps were
$got
not
$expected"
checks | grep -qx exiting || fail "the mod did not end the game"

if grep -q -- '-- Script Error' "$log"; then
  fail "a script failed: $(grep -A 8 -m 3 -- '-- Script Error' "$log")"
fi

# A load reads a save and writes none of it.
if [ -d "$work/first_as_saved" ]; then
  diff -r "$work/first_as_saved" "$work/saved_games/first" >/dev/null \
    || fail "loading changed the save first: $(diff -rq "$work/first_as_saved" "$work/saved_games/first")"
else
  fail "the save first was never copied"
fi
for save in second shift_f5_save; do
  for file in metadata.json client_state.bin server_state.bin screenshot.png; do
    [ -s "$work/saved_games/$save/$file" ] || fail "the save $save has no $file"
  done
done

shot=$(find "$work/screenshots" -name 'save_load *.png' 2>/dev/null | head -n 1)
if [ -z "$shot" ]; then
  fail "no screenshot named save_load under $work/screenshots"
elif ! verdict=$(python3 "$here/../check_run_picture.py" "$shot"); then
  kept=${TMPDIR:-/tmp}/save_load_failed.png
  cp "$shot" "$kept"
  fail "the screenshot after the loads does not show the world (kept as $kept): $verdict"
fi
if [ "$failed" -ne 0 ] && [ -n "${SAVE_LOAD_KEEP:-}" ]; then cp "$log" "$SAVE_LOAD_KEEP"; fi
exit "$failed"
