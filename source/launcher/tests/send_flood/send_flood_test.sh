#!/usr/bin/env bash
# The send queues under a minute of requests in the launcher's whole run, at
# the shipped log level, on a copy of the game with the flood_check mod
# beside it, under an Xvfb of its own. The mod's client half calls a server
# function on every frame for a minute. The test checks that the calls were
# answered, that each side wrote at most one "allocating new send buffer"
# line, and that the run ended with exit code 0.
#   send_flood_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath "$1")
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
game_copy "send flood" "$(realpath "$2")" "$here/flood_check"

run_headless 150 "$bin" mods.flood_check.enabled=true
lines=$(mod_lines flood_check "flood check" || true)
if [ "$status" -ne 0 ]; then
  fail "exit code $status, not 0; the mod's lines: $lines; standard error: $(tail -n 20 "$work/err")"
fi

counts=$(sed -n 's/^sent \([0-9]*\), answered \([0-9]*\), failed \([0-9]*\)$/\1 \2 \3/p' <<<"$lines")
read -r sent answered failed_calls <<<"${counts:-0 0 0}"
# A frame rate of 5 or more sends a few hundred in the minute; the last few
# may still be on their way when the game ends.
[ "$sent" -ge 300 ] || fail "$sent requests sent in the minute, fewer than 300: $lines"
[ "$failed_calls" -eq 0 ] || fail "$failed_calls requests failed: $lines"
[ "$answered" -ge $((sent - 20)) ] || fail "$answered of $sent requests answered: $lines"

allocations=$(awk -F ' [|] ' '$5 ~ /allocating new send buffer/ { n[$2]++ }
  END { for (side in n) print side ": " n[side] }' "$log")
while read -r side count; do
  [ -n "$side" ] || continue
  [ "$count" -le 1 ] || fail "the $side side wrote $count \"allocating new send buffer\" lines, not at most 1"
done <<<"$allocations"
errors=$(bash "$here/../../../../scripts/lib/check_run_log" "$log" 2>&1) || fail "$errors"
exit "$failed"
