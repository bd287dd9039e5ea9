#!/usr/bin/env bash
# The memory of a busy game, in the launcher's whole run on a copy of the
# game with the mem_check mod beside it, under an Xvfb of its own: 500
# entities whose Lua component changes its data on every pass and 20
# entities made and destroyed on every pass, the new game played for
# FIRST seconds and then saved, loaded and played on for PLAY seconds LOADS
# times. The test checks that the process's resident memory stayed within
# LIMIT MB of where it stood after the first FIRST seconds, that the
# client's Lua heap stayed below LUA_LIMIT MB throughout, that every load
# was made, that no script failed and that the run ended with exit code 0.
# With MEM_GROWTH_KEEP set, the run's log is copied there.
#   mem_growth_test.sh LAUNCHER GAME_DIR [FIRST PLAY LOADS LIMIT LUA_LIMIT]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath "$1")
first=${3:-60}
play=${4:-20}
loads=${5:-4}
limit=${6:-48}
lua_limit=${7:-64}
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
game_copy "mem growth" "$(realpath "$2")" "$here/mem_check"

run_headless $((first + loads * play + 150)) "$bin" mods.mem_check.enabled=true \
  "mods.mem_check.first_seconds=$first" "mods.mem_check.play_seconds=$play" \
  "mods.mem_check.loads=$loads"
checks() { mod_lines mem_check "mem check"; }
[ "$status" -eq 0 ] \
  || fail "exit code $status, not 0; the mod's lines: $(checks); standard error: $(tail -n 20 "$work/err")"
lines=$(checks || true)
echo "$lines"

for load in $(seq "$loads"); do
  grep -qx "load $load asked" <<<"$lines" || fail "load $load was never asked for: $lines"
done
grep -qx exiting <<<"$lines" || fail "the mod did not end the game: $lines"

# Seconds, Lua heap KB and resident KB of every report; the first at or
# past FIRST seconds is where the game stood after its first part.
reports=$(sed -n 's/^at \([0-9]*\) s: lua heap \([0-9]*\) KB, resident \([0-9]*\) KB, loads [0-9]*, frames [0-9]*$/\1 \2 \3/p' \
  <<<"$lines")
verdict=$(awk -v first="$first" -v limit="$limit" '
  $1 >= first && base == "" { base = $3; at = $1; next }
  base != "" && $3 > most { most = $3; most_at = $1 }
  END {
    if (base == "" || most == "") { print "no reports after " first " s"; exit 1 }
    grown = (most - base) / 1024
    printf "%d MB at %d s, at most %d MB at %d s (%+.0f MB)\n", base / 1024, at, most / 1024, most_at, grown
    exit grown > limit ? 1 : 0
  }' <<<"$reports") || fail "the resident memory grew more than $limit MB after $first s: $verdict"
heap=$(awk -v limit="$lua_limit" '
  $2 > most { most = $2; most_at = $1 }
  END {
    printf "at most %d MB at %d s\n", most / 1024, most_at
    exit most / 1024 >= limit ? 1 : 0
  }' <<<"$reports") || fail "the client's Lua heap reached $lua_limit MB: $heap"
echo "mem growth test: resident $verdict; client Lua heap $heap"

errors=$(bash "$here/../../../../scripts/lib/check_run_log" "$log" 2>&1) || fail "$errors"
if [ -n "${MEM_GROWTH_KEEP:-}" ]; then cp "$log" "$MEM_GROWTH_KEEP"; fi
exit "$failed"
