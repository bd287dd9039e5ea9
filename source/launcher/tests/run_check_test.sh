#!/usr/bin/env bash
# The launcher's whole run on a copy of the game, under an Xvfb of its own:
# the server and the client thread with its window, until the run check
# mod takes its screenshot and ends the game after its frames; then the
# picture's content is checked (check_run_picture.py). With
# RUN_CHECK_PICTURE=FILE a picture that passes is copied to FILE (the
# README's docs/run_check.png is made so).
#   run_check_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath "$1")
game=$(realpath "$2")
frames=30

# shellcheck source=game_copy.sh
source "$here/game_copy.sh"
game_copy "run check" "$game"

status=0
(cd "$work" && env HOME="$work" XDG_DATA_HOME="$work/data" LIBGL_ALWAYS_SOFTWARE=1 \
  ALSOFT_DRIVERS=null timeout --kill-after=5 150 \
  xvfb-run -a -s "-screen 0 1280x720x24" \
  "$bin" mods.run_check.enabled=true "mods.run_check.frames=$frames" >out 2>err) || status=$?

log=$work/brindlemoor.log
[ "$status" -eq 0 ] || fail "exit code $status, not 0; standard error: $(tail -n 20 "$work/err")"
[ -f "$log" ] || { fail "no log at $log"; exit 1; }
# The main thread is the server's; the count is the client thread's,
# through the client module's update.
grep -qE '\| server \| +1 \| +app \| Running Brindlemoor server on port [0-9]+$' "$log" \
  || fail "no server port line of the server thread in the log"
grep -qE "\| client \| +0 \| +mod run_check \| run check: $frames client frames, exiting$" "$log" \
  || fail "no run check line of the client thread in the log: $(tail -n 30 "$log")"
# The shipped game runs without a script error, as scripts/run requires.
errors=$(bash "$here/../../../scripts/lib/check_run_log" "$log" 2>&1) || fail "$errors"
# The data folder is the copy of the game, which is writable.
shot=$(find "$work/screenshots" -name 'run *.png' 2>/dev/null | head -n 1)
if [ -z "$shot" ]; then
  fail "no screenshot named run under $work/screenshots: $(grep 'run check' "$log")"
elif [ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
  fail "the screenshot $shot is no PNG"
elif ! verdict=$(python3 "$here/check_run_picture.py" "$shot"); then
  kept=${TMPDIR:-/tmp}/run_check_failed.png
  cp "$shot" "$kept"
  fail "the screenshot does not show the world (kept as $kept): $verdict"
elif [ -n "${RUN_CHECK_PICTURE:-}" ]; then
  cp "$shot" "$RUN_CHECK_PICTURE"
fi
exit "$failed"
