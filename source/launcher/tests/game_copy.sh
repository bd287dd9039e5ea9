# Sourced by the launcher's run tests: a copy of the game folder in a
# folder of the test's own, removed when the test ends, `fail`, which
# marks the test failed and goes on, the run of a command on that copy
# under an Xvfb of its own, and the lines a test mod logged.
#   game_copy NAME GAME_DIR [MOD_DIR...]
#                             sets work; NAME names the test in its lines;
#                             each MOD_DIR is copied beside the game's mods
#   run_headless SECONDS COMMAND...
#                             runs COMMAND in work with the game's test
#                             environment for at most SECONDS, its output in
#                             work/out and work/err; sets status to its exit
#                             code and log to the game's log, and ends the
#                             test when there is no log
#   mod_lines MOD PREFIX      the texts after "PREFIX: " of the lines that
#                             the scripts of MOD logged at level 0, of both
#                             threads in the order written
game_copy() {
  test_name=$1
  work=$(mktemp -d "${TMPDIR:-/tmp}/${test_name// /_}_test.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  failed=0
  cp "$2/brindlemoor.json" "$work/"
  cp -r "$2/mods" "$work/"
  local mod
  for mod in "${@:3}"; do cp -r "$mod" "$work/mods/"; done
}
fail() { echo "$test_name test: $*" >&2; failed=1; }
run_headless() {
  local seconds=$1
  shift
  status=0
  (cd "$work" && env HOME="$work" XDG_DATA_HOME="$work/data" LIBGL_ALWAYS_SOFTWARE=1 \
    ALSOFT_DRIVERS=null timeout --kill-after=5 "$seconds" \
    xvfb-run -a -s "-screen 0 1280x720x24" "$@" >out 2>err) || status=$?
  log=$work/brindlemoor.log
  [ -f "$log" ] || { fail "no log at $log; standard error: $(tail -n 20 "$work/err")"; exit 1; }
}
mod_lines() { grep -E "\| +0 \| +mod $1 \| $2: " "$log" | sed "s/.*$2: //"; }
