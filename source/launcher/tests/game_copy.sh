# Sourced by the launcher's run tests: a copy of the game folder in a
# folder of the test's own, removed when the test ends, and `fail`, which
# marks the test failed and goes on.
#   game_copy NAME GAME_DIR   sets work; NAME names the test in its lines
game_copy() {
  test_name=$1
  work=$(mktemp -d "${TMPDIR:-/tmp}/${test_name// /_}_test.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  failed=0
  cp "$2/brindlemoor.json" "$work/"
  cp -r "$2/mods" "$work/"
}
fail() { echo "$test_name test: $*" >&2; failed=1; }
