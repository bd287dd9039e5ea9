# Shared by the set-up tests. Each case runs scripts/setup (or its functions)
# from a copy of a repository's scripts/ in a temporary folder, with stub
# apt-get, apt-cache, sudo and cmake first on PATH: the scripts run for real
# but install, fetch and configure nothing, and write nothing outside that
# folder. dpkg-query is the real one, only asked.
#
#   source helpers.sh REPO    REPO: the tree whose scripts/ is under test

repo=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
passes=0

mkdir -p "$scratch/bin"
# apt-get: logs each call and, like apt, prints its progress on stdout.
#   STUB_NETWORK=down        update fails, but (as apt does) only with --error-on=any
#   STUB_UPDATE_STATUS, STUB_INSTALL_STATUS, STUB_SOURCE_STATUS   exit codes
#   STUB_SOURCE_VERSION      version in the unpacked debian/changelog
cat >"$scratch/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get $*" >>"$STUB_LOG"
echo "Reading package lists... Done"
case "$1" in
  update)
    if [ "${STUB_NETWORK:-up}" = down ]; then
      echo "W: Failed to fetch http://deb.example.org/debian/dists/bookworm/InRelease" >&2
      [[ " $* " == *" --error-on=any "* ]] && exit 100
    fi
    exit "${STUB_UPDATE_STATUS:-0}" ;;
  install) exit "${STUB_INSTALL_STATUS:-0}" ;;
  source)
    name=${!#}
    # unpacked in part before a failure, as an interrupted download leaves it
    mkdir -p "$name-1.0/debian"
    [ "${STUB_SOURCE_STATUS:-0}" = 0 ] || { echo "E: Failed to fetch $name" >&2; exit "$STUB_SOURCE_STATUS"; }
    printf '%s (%s) unstable; urgency=low\n\n  * stub\n\n -- Stub <stub@example.org>  Mon, 01 Jan 2024 00:00:00 +0000\n' \
      "$name" "${STUB_SOURCE_VERSION:-1.0-1}" >"$name-1.0/debian/changelog"
    exit 0 ;;
esac
exit 0
STUB
# apt-cache: "show" knows every name but those in STUB_UNKNOWN; "showsrc"
# finds the source package only when STUB_SRC_LISTS=yes.
cat >"$scratch/bin/apt-cache" <<'STUB'
#!/usr/bin/env bash
echo "apt-cache $*" >>"$STUB_LOG"
name=${!#}
case "$1" in
  show)
    for u in ${STUB_UNKNOWN:-}; do
      [ "$u" = "$name" ] && { echo "E: No packages found" >&2; exit 100; }
    done
    echo "Package: $name" ;;
  showsrc)
    if [ "${STUB_SRC_LISTS:-no}" = yes ]; then echo "Package: $name"; else echo "W: Unable to locate package $name" >&2; fi ;;
esac
exit 0
STUB
# cmake: logs each call; STUB_CMAKE_STATUS is its exit code.
cat >"$scratch/bin/cmake" <<'STUB'
#!/usr/bin/env bash
echo "cmake $*" >>"$STUB_LOG"
exit "${STUB_CMAKE_STATUS:-0}"
STUB
cat >"$scratch/bin/sudo" <<'STUB'
#!/usr/bin/env bash
exec "$@"
STUB
chmod +x "$scratch/bin"/*
export PATH="$scratch/bin:$PATH"

# new_tree [PACKAGE...]: a fresh copy of the scripts at $tree with the given
# package list (default: dpkg, always installed) and no libraries to build;
# the deb-src entry goes to $tree/etc.
new_tree() {
  tree=$(mktemp -d "$scratch/tree.XXXXXX")
  mkdir -p "$tree/etc"
  cp -a "$repo/scripts" "$tree/scripts"
  rm -f "$tree"/scripts/deps/*.sh
  [ "$#" -gt 0 ] || set -- dpkg
  printf '%s\n' "# fixture" "$@" >"$tree/scripts/packages.txt"
  export STUB_LOG=$tree/stub.log
  : >"$STUB_LOG"
  export deb_src_file=$tree/etc/brindlemoor-deb-src.sources
  unset STUB_NETWORK STUB_UPDATE_STATUS STUB_INSTALL_STATUS STUB_SOURCE_STATUS \
        STUB_SOURCE_VERSION STUB_UNKNOWN STUB_SRC_LISTS STUB_CMAKE_STATUS VELDRIN_PACKAGES
}

# run_setup ARGS...: runs the tree's scripts/setup; sets status, out, err.
run_setup() {
  status=0
  "$tree/scripts/setup" "$@" >"$tree/out" 2>"$tree/err" </dev/null || status=$?
  out=$(cat "$tree/out")
  err=$(cat "$tree/err")
}

# stub_calls PROGRAM [ARG]: the logged calls of PROGRAM (with ARG first).
stub_calls() {
  grep -E "^$1${2:+ $2}( |\$)" "$STUB_LOG" || true
}

# expect WHAT ACTUAL EXPECTED
expect() {
  [ "$2" = "$3" ] && return 0
  printf '  %s:\n    got:      %s\n    expected: %s\n' "$1" "${2//$'\n'/$'\n              '}" \
    "${3//$'\n'/$'\n              '}"
  return 1
}

# expect_absent WHAT PATH
expect_absent() {
  [ ! -e "$2" ] && return 0
  printf '  %s: %s exists\n' "$1" "$2"
  return 1
}

# last_line TEXT
last_line() { tail -n 1 <<<"$1"; }

# run_case NAME FUNCTION [ARGS...]: the function runs in a subshell with
# errexit, so its first failed expect ends it (the subshell stands alone:
# on the left of || bash would ignore errexit inside it).
run_case() {
  local name=$1 status
  shift
  (set -e; "$@")
  status=$?
  if [ "$status" -eq 0 ]; then
    passes=$((passes + 1))
    echo "ok: $name"
  else
    failures=$((failures + 1))
    echo "FAILED: $name"
  fi
}

finish() {
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
