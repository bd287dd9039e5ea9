#!/usr/bin/env bash
# scripts/setup's Debian packages: every missing one is found, whatever
# dpkg-query says of the others (it fails as a whole on a name it does not
# know), --check lists them and installs nothing, and each failure of apt
# ends the set-up with one line that names the package or the command.
#   packages_test.sh REPO
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/helpers.sh" "$1"

missing=(no-such-package-brindlemoor no-such-other-brindlemoor)

check_lists_missing() {
  new_tree dpkg "${missing[0]}" "" "${missing[1]}"
  run_setup --check
  expect "exit status" "$status" 1
  expect "listing" "$out" "$(printf '%s\n' "${missing[@]}")"
  expect "apt and cmake calls" "$(cat "$STUB_LOG")" ""
}

check_nothing_missing() {
  new_tree dpkg
  run_setup --check
  expect "exit status" "$status" 0
  expect "listing" "$out" ""
}

# a relative VELDRIN_PACKAGES is read from the caller's folder
check_relative_list() {
  new_tree dpkg
  mkdir "$tree/caller"
  printf '%s\n' dpkg "${missing[0]}" >"$tree/caller/list.txt"
  cd "$tree/caller"
  VELDRIN_PACKAGES=list.txt run_setup --check
  expect "exit status" "$status" 1
  expect "listing" "$out" "${missing[0]}"
}

# install_case SETTINGS LAST_LINE INSTALL_CALL: scripts/setup with the stub
# settings (name=value, space separated) stops before configuring, with
# LAST_LINE as the last line of standard error, having asked apt-get install
# for INSTALL_CALL (empty: never asked); apt's output stays off stdout.
install_case() {
  local settings=$1 last=$2 install=$3
  new_tree dpkg "${missing[@]}"
  # shellcheck disable=SC2086
  export $settings
  run_setup
  expect "exit status" "$status" 1
  expect "last line of standard error" "$(last_line "$err")" "$last"
  expect "apt-get install call" "$(stub_calls apt-get install)" "$install"
  expect "cmake calls" "$(stub_calls cmake)" ""
  expect "standard output" "$out" ""
}

asked="apt-get install -y -q --no-install-recommends ${missing[*]}"
run_case "--check lists each missing package, installs nothing" check_lists_missing
run_case "--check prints nothing and exits 0 when all are installed" check_nothing_missing
run_case "--check reads a relative VELDRIN_PACKAGES from the caller's folder" check_relative_list
run_case "a package the archive lacks is named, nothing is installed" install_case \
  "STUB_UNKNOWN=${missing[1]}" "setup: no such package in the machine's apt sources: ${missing[1]}" ""
run_case "only the missing packages are installed, and checked again after apt" install_case \
  "STUB_INSTALL_STATUS=0" "setup: still not installed after apt-get: ${missing[*]}" "$asked"
run_case "a failed apt-get install is named" install_case \
  "STUB_INSTALL_STATUS=100" "setup: 'apt-get install' failed for: ${missing[*]}" "$asked"
run_case "no network: apt-get update fails, nothing is installed" install_case \
  "STUB_NETWORK=down" "setup: 'apt-get update' failed" ""
finish
