#!/usr/bin/env bash
# One data folder serves one game at a time: with a game running on a copy
# of the game folder (the folder_lock_check mod beside it, which saves and
# then waits), a second start on the same folder ends with exit code 1 and
# one line on standard error naming the folder, and leaves the first game's
# log and saves as they were; the first game then saves again and ends
# with exit code 0. Each game runs under an Xvfb of its own.
#   folder_lock_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath "$1")
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
game_copy "folder lock" "$(realpath "$2")" "$here/folder_lock_check"

launch() {
  local limit=$1
  shift
  (cd "$work" && exec env HOME="$work" XDG_DATA_HOME="$work/data" LIBGL_ALWAYS_SOFTWARE=1 \
    ALSOFT_DRIVERS=null timeout --kill-after=5 "$limit" \
    xvfb-run -a -s "-screen 0 1280x720x24" "$bin" "$@")
}

launch 150 mods.folder_lock_check.enabled=true >"$work/first.out" 2>"$work/first.err" &
first=$!
answers=$work/saved_objects/folder_lock_check
for _ in $(seq 1 600); do
  [ -f "$answers/saved.json" ] || ! kill -0 "$first" 2>/dev/null && break
  sleep 0.2
done
log=$work/brindlemoor.log
if [ ! -f "$answers/saved.json" ]; then
  kill "$first" 2>/dev/null || true
  wait "$first" || true
  fail "the first game never saved; its log: $(tail -n 20 "$log" 2>/dev/null)"
  exit 1
fi
cp "$log" "$work/log_before"
saves_before=$(cd "$work/saved_games" && find kept -type f -exec md5sum {} + | sort)

status=0
launch 60 mods.run_check.enabled=true mods.run_check.frames=1 \
  >"$work/second.out" 2>"$work/second.err" || status=$?
[ "$status" -eq 1 ] || fail "the second start ended with $status, not 1: $(tail -n 20 "$work/second.err")"
refusal="brindlemoor: Error: the data folder $work is in use by another game"
[ "$(grep -c '^brindlemoor' "$work/second.err" || true)" -eq 1 ] \
  && grep -qxF "$refusal" "$work/second.err" \
  || fail "standard error of the second start is not the one line '$refusal': $(cat "$work/second.err")"
[ ! -s "$work/second.out" ] || fail "the second start wrote: $(head -n 5 "$work/second.out")"
cmp -s "$work/log_before" <(head -c "$(stat -c %s "$work/log_before")" "$log") \
  || fail "the second start changed the first game's log"
[ "$(cd "$work/saved_games" && find kept -type f -exec md5sum {} + | sort)" = "$saves_before" ] \
  || fail "the second start changed the first game's save"

echo '{"started": true}' >"$answers/second_started.tmp"
mv "$answers/second_started.tmp" "$answers/second_started.json"
status=0
wait "$first" || status=$?
[ "$status" -eq 0 ] || fail "the first game ended with $status, not 0: $(tail -n 20 "$log")"
grep -q 'folder lock check: saved kept_again$' "$log" \
  || fail "the first game did not save again: $(grep 'folder lock check' "$log")"
[ "$(grep -c 'Brindlemoor Version' "$log")" -eq 1 ] \
  || fail "the log holds another game's lines: $(grep 'Brindlemoor Version' "$log")"
"$here/../../../../scripts/lib/check_run_log" "$log" || fail "the first game logged script errors"
exit "$failed"
