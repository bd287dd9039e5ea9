#!/usr/bin/env bash
# One headless game for run_call_outs: a copy of the game in WORK with the
# run check mod enabled, under an Xvfb of its own; exits with the
# launcher's exit code and shows its log's errors. Each MOD_DIR is copied
# beside the game's mods and enabled; each other argument is a setting.
#   play_game.sh LAUNCHER GAME_DIR WORK [MOD_DIR | SETTING...]
set -uo pipefail
launcher=$(realpath "$1")
game=$(realpath "$2")
work=$3
shift 3
cp "$game/brindlemoor.json" "$work/"
cp -r "$game/mods" "$work/"
settings=()
for argument in "$@"; do
  if [ -d "$argument" ]; then
    cp -r "$argument" "$work/mods/"
    settings+=("mods.$(basename "$argument").enabled=true")
  else
    settings+=("$argument")
  fi
done
cd "$work" || exit 3
status=0
env LIBGL_ALWAYS_SOFTWARE=1 ALSOFT_DRIVERS=null \
  xvfb-run -a -s "-screen 0 1280x720x24" "$launcher" mods.run_check.enabled=true \
  mods.run_check.frames=300 "${settings[@]}" || status=$?
[ -f brindlemoor.log ] && grep -E 'lua panic|CHECK failed|Assertion Failed' brindlemoor.log | head -n 5
exit "$status"
