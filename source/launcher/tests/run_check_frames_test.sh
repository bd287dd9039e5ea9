#!/usr/bin/env bash
# A run check whose frame count the loop can never meet ends the run at
# once as a failed start does (exit code 1, one line on standard error
# naming the setting), instead of running for ever. Each bad count is one
# launcher run on a copy of the game, under an Xvfb of its own.
#   run_check_frames_test.sh LAUNCHER GAME_DIR
set -euo pipefail
bin=$(realpath "$1")
game=$(realpath "$2")

# shellcheck source=game_copy.sh
source "$(dirname "${BASH_SOURCE[0]}")/game_copy.sh"
game_copy "run check frames" "$game"

for frames in 0 -3 2.5 many; do
  rm -f "$work/brindlemoor.log"
  status=0
  (cd "$work" && env HOME="$work" XDG_DATA_HOME="$work/data" LIBGL_ALWAYS_SOFTWARE=1 \
    ALSOFT_DRIVERS=null timeout --kill-after=5 60 \
    xvfb-run -a -s "-screen 0 1280x720x24" \
    "$bin" mods.run_check.enabled=true "mods.run_check.frames=$frames" >out 2>err) || status=$?
  # As a start that fails: exit code 1 and one line on standard error.
  [ "$status" -eq 1 ] || fail "frames=$frames: exit code $status, not 1"
  refusal="brindlemoor: Error: run check: mods.run_check.frames must be a whole number of at least 1, not $frames"
  { [ "$(grep -c '^brindlemoor' "$work/err" || true)" -eq 1 ] && grep -qxF "$refusal" "$work/err"; } \
    || fail "frames=$frames: standard error is not the one line '$refusal': $(cat "$work/err")"
  grep -qF "run check: mods.run_check.frames must be a whole number of at least 1, not $frames" \
    "$work/brindlemoor.log" 2>/dev/null \
    || fail "frames=$frames: no refusal in the log: $(tail -n 20 "$work/brindlemoor.log" 2>/dev/null)"
done
exit "$failed"
