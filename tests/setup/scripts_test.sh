#!/usr/bin/env bash
# What scripts/run, scripts/build and scripts/test ask the build for (a run
# only its own programs, a test run everything) and how scripts/run starts
# the launcher with a display and without one. The tree is configured
# already, so scripts/setup's only cmake call is none and the stub's log
# holds the build alone.
#   scripts_test.sh REPO
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/helpers.sh" "$1"

# configured_tree: a tree whose build/ and build-fuzz/ scripts/setup takes
# as configured, with a launcher in build/bin that prints where and with
# what it runs and writes a screenshot, an xvfb-run that prints its options
# and runs the rest, and a ctest that passes and lists STUB_CTEST_LIST
# (lines "  Test #1: name") for -N.
configured_tree() {
  new_tree
  mkdir -p "$tree/build/bin" "$tree/game"
  : >"$tree/build/build.ninja"
  echo "VELDRIN_SANITIZE:BOOL=OFF" >"$tree/build/CMakeCache.txt"
  cat >"$tree/build/bin/brindlemoor" <<'STUB'
#!/usr/bin/env bash
echo "brindlemoor in $PWD: $* (LIBGL_ALWAYS_SOFTWARE=${LIBGL_ALWAYS_SOFTWARE:-})"
mkdir -p screenshots && : >screenshots/run.png
: >brindlemoor.log
STUB
  cat >"$scratch/bin/xvfb-run" <<'STUB'
#!/usr/bin/env bash
echo "xvfb-run $1 $2 $3"
shift 3
exec "$@"
STUB
  mkdir -p "$tree/build-fuzz" "$tree/fuzz"
  : >"$tree/build-fuzz/build.ninja"
  echo "VELDRIN_FUZZ:BOOL=ON" >"$tree/build-fuzz/CMakeCache.txt"
  : >"$tree/fuzz/CMakeLists.txt"   # no targets to replay
  cat >"$scratch/bin/ctest" <<'STUB'
#!/usr/bin/env bash
echo "ctest $*" >>"$STUB_LOG"
if [[ " $* " == *" -N "* ]]; then
  printf '%s\n' "${STUB_CTEST_LIST:-}"
  exit 0
fi
echo "100% tests passed, 0 tests failed out of 3"
STUB
  chmod +x "$tree/build/bin/brindlemoor" "$scratch/bin/xvfb-run" "$scratch/bin/ctest"
}

# run_script NAME ARGS...: runs the tree's scripts/NAME; sets status, out, err.
run_script() {
  local name=$1
  shift
  status=0
  VELDRIN_JOBS=2 "$tree/scripts/$name" "$@" >"$tree/out" 2>"$tree/err" </dev/null || status=$?
  out=$(cat "$tree/out")
  err=$(cat "$tree/err")
}

run_builds_its_programs_then_starts_the_launcher() {
  configured_tree
  DISPLAY=:7 run_script run logging.log_level=9
  expect "exit status" "$status" 0
  expect "cmake calls" "$(stub_calls cmake)" \
    "cmake --build $tree/build --parallel 2 --target brindlemoor brindlemoord veldrin_lua_runtime brindlemoor_model_files brindlemoor_cursor_files"
  expect "output" "$out" "log: $tree/game/brindlemoor.log
brindlemoor in $tree/game: logging.log_level=9 (LIBGL_ALWAYS_SOFTWARE=)
$tree/game/screenshots/run.png"
}

headless_runs_under_xvfb_with_the_run_check() {
  configured_tree
  DISPLAY= run_script run logging.log_level=9
  expect "exit status" "$status" 0
  expect "output" "$out" "log: $tree/game/brindlemoor.log
xvfb-run -a -s -screen 0 1280x720x24
brindlemoor in $tree/game: logging.log_level=9 mods.run_check.enabled=true (LIBGL_ALWAYS_SOFTWARE=1)
$tree/game/screenshots/run.png"
  # A command line that sets the switch keeps its own.
  configured_tree
  DISPLAY= run_script run mods.run_check.enabled=false
  expect "launcher line" "$(sed -n 3p <<<"$out")" \
    "brindlemoor in $tree/game: mods.run_check.enabled=false (LIBGL_ALWAYS_SOFTWARE=1)"
}

failed_build_starts_nothing() {
  configured_tree
  export STUB_CMAKE_STATUS=1
  run_script run
  expect "exit status" "$status" 1
  expect "last line" "$(last_line "$err")" "build: compiling failed"
  expect "launcher output" "$out" ""
}

test_builds_everything() {
  configured_tree
  run_script test -R csg
  expect "exit status" "$status" 0
  expect "cmake calls" "$(stub_calls cmake)" "cmake --build $tree/build --parallel 2"
  expect "summary" "$(last_line "$out")" "summary: 3 passed, 0 failed"
}

# The fuzz tree is built before the suite only when the corpus test is
# among the tests ctest is given to run.
test_builds_the_fuzz_tree_for_the_corpus_test() {
  local listed
  for listed in "  Test #1: csg_tests" "  Test #1: fuzz_corpus_tools" "  Test #7: fuzz_corpus"; do
    configured_tree
    STUB_CTEST_LIST=$listed run_script test -R fuzz
    expect "exit status with '$listed'" "$status" 0
    expect "ctest listing with '$listed'" "$(stub_calls ctest | grep -- ' -N ' || true)" \
      "ctest --test-dir $tree/build -N -R fuzz"
    local wanted="cmake --build $tree/build --parallel 2"
    [[ "$listed" == *": fuzz_corpus" ]] \
      && wanted+=$'\n'"cmake --build $tree/build-fuzz --target fuzzers --parallel 2"
    expect "cmake calls with '$listed'" "$(stub_calls cmake)" "$wanted"
  done
}

build_names_targets_and_options_apart() {
  configured_tree
  mkdir -p "$tree/build-asan"
  : >"$tree/build-asan/build.ninja"
  echo "VELDRIN_SANITIZE:BOOL=ON" >"$tree/build-asan/CMakeCache.txt"
  run_script build csg_tests --sanitize dm_tests
  expect "exit status" "$status" 0
  expect "cmake calls" "$(stub_calls cmake)" \
    "cmake --build $tree/build-asan --parallel 2 --target csg_tests dm_tests"
}

# The corpus test's fuzz build beside a parallel suite: at most VELDRIN_JOBS
# compiles, and at most the CTest slots the test holds.
fuzz_build_takes_the_job_limit() {
  configured_tree
  local cases=(
    # VELDRIN_JOBS|VELDRIN_TEST_SLOTS|compiles
    "2||2"
    "8|4|4"
    "2|4|2"
    "|1|1"
  )
  local entry jobs slots wanted
  for entry in "${cases[@]}"; do
    IFS='|' read -r jobs slots wanted <<<"$entry"
    : >"$STUB_LOG"
    status=0
    env -u VELDRIN_JOBS -u VELDRIN_TEST_SLOTS ${jobs:+VELDRIN_JOBS=$jobs} \
      ${slots:+VELDRIN_TEST_SLOTS=$slots} "$tree/scripts/fuzz" --replay \
      >"$tree/out" 2>"$tree/err" </dev/null || status=$?
    expect "exit status with '$entry'" "$status" 0
    expect "cmake calls with '$entry'" "$(stub_calls cmake)" \
      "cmake --build $tree/build-fuzz --target fuzzers --parallel $wanted"
  done
}

run_case "scripts/run builds only its programs, then starts the launcher in game/" \
  run_builds_its_programs_then_starts_the_launcher
run_case "without a display scripts/run runs under xvfb-run with the run check" \
  headless_runs_under_xvfb_with_the_run_check
run_case "a failed build starts nothing" failed_build_starts_nothing
run_case "scripts/test builds everything" test_builds_everything
run_case "scripts/test builds the fuzz tree first when it runs the corpus test" \
  test_builds_the_fuzz_tree_for_the_corpus_test
run_case "scripts/build takes options for the set-up and names for targets" \
  build_names_targets_and_options_apart
run_case "the corpus test's fuzz build takes the job limit and its CTest slots" \
  fuzz_build_takes_the_job_limit
finish
