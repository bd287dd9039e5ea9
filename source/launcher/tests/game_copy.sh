# Sourced by the launcher's run tests: a copy of the game folder in a
# folder of the test's own, removed when the test ends, and `fail`, which
# marks the test failed and goes on.
#   game_copy NAME GAME_DIR   sets work; NAME names the test in its lines
#   headless SECONDS COMMAND...   runs COMMAND in work under an Xvfb of its
#     own, the data folder there and no sound, for SECONDS at the most;
#     sets status to its exit code
game_copy() {
  test_name=$1
  work=$(mktemp -d "${TMPDIR:-/tmp}/${test_name// /_}_test.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  failed=0
  cp "$2/brindlemoor.json" "$work/"
  cp -r "$2/mods" "$work/"
}
fail() { echo "$test_name test: $*" >&2; failed=1; }
headless() {
  local seconds=$1
  shift
  status=0
  (cd "$work" && env HOME="$work" XDG_DATA_HOME="$work/data" LIBGL_ALWAYS_SOFTWARE=1 \
    ALSOFT_DRIVERS=null timeout --kill-after=5 "$seconds" \
    xvfb-run -a -s "-screen 0 1280x720x24" "$@") || status=$?
}
