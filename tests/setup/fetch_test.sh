#!/usr/bin/env bash
# Source packages and library builds of scripts/setup: fetch_source_package
# hands its tree back in fetched_tree while apt's output stays off stdout; a
# failed fetch or a failing command inside a library's build stops the
# set-up with its own message, and nothing fetched or built in part is ever
# taken as current.
#   fetch_test.sh REPO
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/helpers.sh" "$1"

# in_lib COMMANDS: runs COMMANDS in a bash that has sourced the set-up
# functions the way scripts/setup does; sets status, out, err.
in_lib() {
  status=0
  root=$tree deps_dir=$tree/deps bash -euo pipefail -c '
    cd "$root"
    sudo=()
    deps_prefix=$deps_dir/prefix
    source scripts/lib/setup_functions.sh
    '"$1" >"$tree/out" 2>"$tree/err" </dev/null || status=$?
  out=$(cat "$tree/out")
  err=$(cat "$tree/err")
}

# apt_steps: the apt-get subcommands called so far, one per line
apt_steps() { stub_calls apt-get | awk '{print $2}'; }

fetch_hands_back_tree() {
  new_tree
  in_lib 'fetch_source_package lua5.1; echo "tree=$fetched_tree"'
  expect "exit status" "$status" 0
  expect "standard output" "$out" "tree=$tree/deps/src/lua5.1/lua5.1-1.0"
  expect "apt-get steps" "$(apt_steps)" $'update\nsource'
  expect "deb-src entry" "$(grep -c '^Types: deb-src' "$deb_src_file")" 2
  [ -f "$tree/deps/src/lua5.1/.complete" ] || { echo "  no completion mark"; return 1; }
}

failed_fetch_stops() {
  new_tree
  export STUB_SOURCE_STATUS=100
  in_lib 'fetch_source_package lua5.1; echo "returned with tree=$fetched_tree"'
  expect "exit status" "$status" 1
  expect "standard output" "$out" ""
  expect "last line of standard error" "$(last_line "$err")" "setup: 'apt-get source lua5.1' failed"
  expect_absent "source tree" "$tree/deps/src/lua5.1"
  expect_absent "partial source tree" "$tree/deps/src/lua5.1.partial"
}

# a tree without its completion mark (an interrupted fetch) is fetched anew;
# a complete one is not fetched again
incomplete_tree_refetched() {
  new_tree
  touch "$deb_src_file"
  export STUB_SRC_LISTS=yes
  mkdir -p "$tree/deps/src/lua5.1/lua5.1-1.0"
  touch "$tree/deps/src/lua5.1/lua5.1-1.0/left-over"
  in_lib 'fetch_source_package lua5.1'
  expect "exit status" "$status" 0
  expect "apt-get steps" "$(apt_steps)" source
  expect_absent "left-over file" "$tree/deps/src/lua5.1/lua5.1-1.0/left-over"
  : >"$STUB_LOG"
  in_lib 'fetch_source_package lua5.1; echo "$fetched_tree"'
  expect "exit status" "$status" 0
  expect "standard output" "$out" "$tree/deps/src/lua5.1/lua5.1-1.0"
  expect "apt-get steps" "$(apt_steps)" ""
}

# deb_src_case LISTS STEPS: with the deb-src entry in place and apt holding
# source lists for it or not (LISTS yes/no), the fetch runs these apt-get steps
deb_src_case() {
  new_tree
  touch "$deb_src_file"
  export STUB_SRC_LISTS=$1
  in_lib 'fetch_source_package lua5.1'
  expect "exit status" "$status" 0
  expect "apt-get steps" "$(apt_steps)" "$2"
}

# fixture_dep NAME BUILD: a scripts/deps/NAME.sh whose dep_build runs BUILD
# and then writes its stamp
fixture_dep() {
  cat >"$tree/scripts/deps/$1.sh" <<DEP
dep_is_current() { [ -f "\$deps_prefix/$1.stamp" ]; }
dep_build() {
  mkdir -p "\$deps_prefix"
  $2
  echo "\${stamp:-built}" >"\$deps_prefix/$1.stamp"
}
DEP
}

# setup_failure_case BUILD LINES: scripts/setup with one library whose
# dep_build runs BUILD fails; LINES are its set-up lines from the first
# error on; no stamp is written and nothing is configured.
setup_failure_case() {
  new_tree
  fixture_dep fixture "$1"
  export STUB_SOURCE_STATUS=100
  run_setup
  expect "exit status" "$status" 1
  expect "set-up lines from the error on" \
    "$(grep '^setup:' <<<"$err" | grep -v -e '^setup: building fixture into' -e '^setup: apt-get update$')" "$2"
  expect_absent "stamp" "$tree/deps/prefix/fixture.stamp"
  expect "cmake calls" "$(stub_calls cmake)" ""
}

# the libraries the engine builds: the first one's failed fetch ends the set-up
real_library_fetch_fails() {
  new_tree
  cp "$repo"/scripts/deps/*.sh "$tree/scripts/deps/"
  export STUB_SOURCE_STATUS=100
  run_setup
  expect "exit status" "$status" 1
  expect "set-up lines from the error on" "$(grep '^setup:' <<<"$err" | sed -n "/'apt-get source/,\$p")" \
    $'setup: \'apt-get source lua5.1\' failed\nsetup: building lua5.1 failed (see output above)'
  expect "stamps" "$(find "$tree/deps" -name '*.stamp')" ""
  expect_absent "source tree" "$tree/deps/src/lua5.1"
  expect "cmake calls" "$(stub_calls cmake)" ""
}

built_once() {
  new_tree
  fixture_dep fixture 'fetch_source_package fixture; stamp=$fetched_tree'
  run_setup
  expect "exit status" "$status" 0
  expect "standard output" "$out" ""
  expect "stamp" "$(cat "$tree/deps/prefix/fixture.stamp")" "$tree/deps/src/fixture/fixture-1.0"
  : >"$STUB_LOG"
  export STUB_SRC_LISTS=yes
  run_setup
  expect "exit status of the second run" "$status" 0
  expect "apt calls of the second run" "$(stub_calls 'apt-[a-z]*')" ""
}

# luabind built with our patches is current until a patch is added or
# changed: then the next set-up builds it again, with every patch
luabind_patches_decide_currency() {
  new_tree
  cp "$repo/scripts/deps/luabind.sh" "$tree/scripts/deps/"
  in_lib '
    source scripts/deps/luabind.sh
    mkdir -p "$deps_prefix/lib" "$(dirname "$luabind_stamp")"
    : >"$deps_prefix/lib/libluabind.a"
    luabind_fingerprint >"$luabind_stamp"
    dep_is_current && echo current
    printf "%s\n" "--- a/x" "+++ b/x" >"$luabind_patches/zz-new.patch"
    dep_is_current || echo "stale after a new patch"
    luabind_fingerprint >"$luabind_stamp"
    echo "+one more line" >>"$luabind_patches/zz-new.patch"
    dep_is_current || echo "stale after a changed patch"'
  expect "exit status" "$status" 0
  expect "standard output" "$out" $'current\nstale after a new patch\nstale after a changed patch'
}

run_case "a fetched source is handed back in fetched_tree, apt's output off stdout" fetch_hands_back_tree
run_case "a failed apt-get source stops the script, nothing is left as fetched" failed_fetch_stops
run_case "an interrupted fetch is fetched again, a complete one is not" incomplete_tree_refetched
run_case "deb-src entry without source lists: apt-get update first" deb_src_case no $'update\nsource'
run_case "deb-src entry with source lists: no update" deb_src_case yes source
run_case "a library's failed fetch stops its build before the stamp" setup_failure_case \
  'fetch_source_package fixture' $'setup: \'apt-get source fixture\' failed\nsetup: building fixture failed (see output above)'
run_case "a failing command inside a library's build stops it before the stamp" setup_failure_case \
  'cat "$deps_dir/no-such-input" >"$deps_prefix/fixture.out"' 'setup: building fixture failed (see output above)'
run_case "the engine's own libraries: a failed fetch ends the set-up" real_library_fetch_fails
run_case "a fetched library is built once; the next set-up fetches nothing" built_once
run_case "a new or changed luabind patch makes the built luabind stale" luabind_patches_decide_currency
finish
