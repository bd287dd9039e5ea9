#!/usr/bin/env bash
# The developer server driver end to end, each run in a game folder of its
# own that holds the test game's brindlemoor.json and mods.
#   dev_server_test.sh run|walk|failures DEV_SERVER GAME_DIR
#   run:      20 updates on the test game
#   walk:     400 updates, in which the first walker moves
#   failures: help, and the failures that end with exit code 1
set -euo pipefail
mode=$1
bin=$(realpath "$2")
game=$(realpath "$3")

# The test game's world after its set-up: the root entity, three walkers
# and a block.
expected_entities=5

work=$(mktemp -d "${TMPDIR:-/tmp}/dev_server_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "dev_server test: $*" >&2; failed=1; }

# new_game NAME: a game folder of its own, printed
new_game() {
  local dir=$work/$1
  mkdir -p "$dir"
  cp "$game/brindlemoor.json" "$dir/"
  cp -r "$game/mods" "$dir/"
  echo "$dir"
}

# run_in DIR PROGRAM ARGS...: runs it in DIR, stopped well before the
# test's own time-out; output in DIR/out, DIR/err, exit code in $status
run_in() {
  local dir=$1
  shift
  status=0
  (cd "$dir" && timeout --kill-after=5 90 "$@" >out 2>err) || status=$?
}

update_line='^update [0-9]+ tick [0-9]+ objects [0-9]+ entities [0-9]+ walker (-|[0-9]+ \(-?[0-9.e+-]+, -?[0-9.e+-]+, -?[0-9.e+-]+\))$'

check_run() {
  local dir
  dir=$(new_game run)
  run_in "$dir" "$bin" dev.updates=20
  [ "$status" -eq 0 ] || fail "exit code $status, not 0; standard error: $(cat "$dir/err")"
  local out=$dir/out server
  # The engine's own console lines (" | ") may come first.
  server=$(grep -v '^ | ' "$out" | head -n 1)
  [[ "$server" =~ ^server\ on\ 127\.0\.0\.1:[0-9]+,\ log\ .+$ ]] \
    || fail "the first line of ours is not the server line: $server"
  [ "$(grep -v '^ | ' "$out" | tail -n 1)" = "done after 20 updates" ] \
    || fail "the last line of ours is not 'done after 20 updates'"
  local log=${server#*, log }
  grep -q 'Brindlemoor Version' "$log" 2>/dev/null || fail "no banner in the log $log"
  # The engine's own console lines begin with " | "; nothing else is ours.
  local other
  other=$(grep -vE "$update_line" "$out" | grep -vE '^(server on |done after | \| )' || true)
  [ -z "$other" ] || fail "lines of no known form: $other"

  local updates
  updates=$(grep -E "$update_line" "$out" || true)
  [ "$(printf '%s\n' "$updates" | grep -c .)" -eq 20 ] \
    || fail "$(printf '%s\n' "$updates" | grep -c .) update lines, not 20"
  # Sequence numbers rise; ticks never fall, and rise once the game runs.
  printf '%s\n' "$updates" | awk -v want="$expected_entities" '
    { seq = $2; tick = $4; entities = $8 }
    NR > 1 && seq <= last_seq { print "sequence " seq " after " last_seq; bad = 1 }
    NR > 1 && (tick < last_tick || (last_tick > 0 && tick == last_tick)) {
      print "tick " tick " after " last_tick; bad = 1 }
    { last_seq = seq; last_tick = tick }
    END {
      if (last_tick == 0) { print "the game time never advanced"; bad = 1 }
      if (entities != want) { print entities " entities at the end, not " want; bad = 1 }
      exit bad
    }' >"$dir/checks" || fail "$(cat "$dir/checks")"
}

# The walkers idle 2 to 5 s of game time between walks, so 20 s of updates
# show the first walker at more than one place.
check_walk() {
  local dir
  dir=$(new_game walk)
  run_in "$dir" "$bin" dev.updates=400
  [ "$status" -eq 0 ] || fail "exit code $status, not 0; standard error: $(cat "$dir/err")"
  local places
  places=$(grep -E "$update_line" "$dir/out" | grep -v ' walker -$' |
    sed -E 's/.* walker [0-9]+ //' | sort -u | grep -c . || true)
  [ "$places" -gt 1 ] || fail "the walker stood at $places place(s) in 400 updates"
}

# expect_failure NAME DIR ARGS...: exit code 1, one "dev_server: " line on
# standard error, and no update line
expect_failure() {
  local name=$1 dir=$2
  shift 2
  run_in "$dir" "$@"
  [ "$status" -eq 1 ] || fail "$name: exit code $status, not 1"
  local lines
  lines=$(grep -c '^dev_server: ' "$dir/err" || true)
  [ "$lines" -eq 1 ] || fail "$name: $lines 'dev_server: ' lines on standard error, not 1"
  ! grep -qE '^update ' "$dir/out" || fail "$name: update lines printed"
}

check_failures() {
  local dir
  dir=$(new_game help)
  run_in "$dir" "$bin" help
  [ "$status" -eq 0 ] || fail "help: exit code $status, not 0"
  grep -q '^Options can be specified on the command-line using the format:$' "$dir/out" \
    || fail "help: no help text on standard output"

  dir=$(new_game bad_config)
  echo '{ "logging" : ' >"$dir/brindlemoor.json"
  expect_failure "a configuration that does not parse" "$dir" "$bin" dev.updates=1
  grep -q '^dev_server: cannot start: ' "$dir/err" || fail "bad configuration: $(cat "$dir/err")"

  local value
  for value in 0 -3 2.5 many; do
    dir=$(new_game "updates_$value")
    expect_failure "dev.updates=$value" "$dir" "$bin" "dev.updates=$value"
    grep -q '^dev_server: dev.updates must be a whole number of updates, at least 1$' \
      "$dir/err" || fail "dev.updates=$value: $(cat "$dir/err")"
  done

  # The Lua runtime is looked up beside the program: a copy has none.
  dir=$(new_game no_lua)
  mkdir "$dir/bin"
  cp "$bin" "$dir/bin/"
  expect_failure "no Lua runtime" "$dir" "$dir/bin/$(basename "$bin")" dev.updates=1
  grep -q 'Assertion Failed: lua_' "$dir/err" \
    || fail "no Lua runtime: $(cat "$dir/err")"

  # Update lines that cannot be written (a full disk) end the run as a
  # failure instead of going missing.
  dir=$(new_game full_output)
  status=0
  (cd "$dir" && timeout --kill-after=5 90 "$bin" dev.updates=1 >/dev/full 2>err) || status=$?
  [ "$status" -eq 1 ] || fail "full standard output: exit code $status, not 1"
  [ "$(grep -c '^dev_server: ' "$dir/err" || true)" -eq 1 ] \
    || fail "full standard output: not one 'dev_server: ' line on standard error"
  grep -q '^dev_server: cannot write to standard output$' "$dir/err" \
    || fail "full standard output: $(cat "$dir/err")"

  check_no_port_free
}

# No port free on 127.0.0.1: in a network namespace of its own, whose range
# of ports to pick from is two ports, which a first server and its client
# hold once that server sends updates.
check_no_port_free() {
  if ! unshare -n true 2>/dev/null; then
    echo "dev_server test: no network namespace here, the case of no free port is not run" >&2
    return
  fi
  local holder dir
  holder=$(new_game port_holder)
  dir=$(new_game no_port)
  # shellcheck disable=SC2016
  run_in "$dir" unshare -n bash -c '
    ip link set lo up && echo "40000 40001" >/proc/sys/net/ipv4/ip_local_port_range || exit 3
    (cd "$1" && exec "$0" >out 2>err) &
    held=$!
    for _ in $(seq 600); do grep -q "^update " "$1/out" 2>/dev/null && break; sleep 0.1; done
    grep -q "^update " "$1/out" || { kill "$held"; exit 4; }
    status=0
    "$0" dev.updates=1 || status=$?
    kill "$held"
    wait "$held" 2>/dev/null
    exit "$status"' "$bin" "$holder"
  [ "$status" -eq 1 ] || fail "no port free: exit code $status, not 1; $(cat "$dir/err")"
  grep -q "^dev_server: cannot bind the server's socket on 127.0.0.1: Address already in use$" \
    "$dir/err" || fail "no port free: $(cat "$dir/err")"
  [ "$(grep -c '^dev_server: ' "$dir/err" || true)" -eq 1 ] \
    || fail "no port free: not one 'dev_server: ' line on standard error"
  ! grep -qE '^(server on|update) ' "$dir/out" || fail "no port free: the server started"
}

case $mode in
  run) check_run ;;
  walk) check_walk ;;
  failures) check_failures ;;
  *) echo "dev_server test: unknown mode $mode" >&2; exit 2 ;;
esac
exit "$failed"
