# Functions of scripts/setup, in a file of their own so that tests can source
# them. Rules: progress and errors go to standard error; a function whose
# output is captured prints only its result; results that a failure must be
# able to stop are handed back in variables, never through $( ).
#
# Expects: root (repository), sudo (array: empty or (sudo)).

fail() { echo "setup: $*" >&2; exit 1; }

# Once per run. apt only warns when a source cannot be reached; --error-on=any
# makes that (no network, say) a failure here instead of "no such package"
# later on.
apt_updated=0
apt_update() {
  [ "$apt_updated" = 1 ] && return 0
  echo "setup: apt-get update" >&2
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q --error-on=any >&2 \
    || fail "'apt-get update' failed"
  apt_updated=1
}

# Prints each package of "$@" that dpkg does not hold as installed, one per
# line. dpkg-query fails as a whole when it does not know one of the names,
# so each name is looked at on its own; it prints one status per installed
# architecture.
missing_packages() {
  local p status
  for p in "$@"; do
    status=$(dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null || true)
    grep -qx installed <<<"$status" || echo "$p"
  done
}

# Reads the package list: one name per line, # comments and blank lines left out.
read_package_list() {
  local file=$1
  [ -r "$file" ] || fail "cannot read the package list $file"
  package_list=()
  local line
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%%#*}
    line=$(echo "$line" | tr -d '[:space:]')
    [ -n "$line" ] && package_list+=("$line")
  done <"$file"
}

install_packages() {
  local listing
  listing=$(missing_packages "$@")
  local missing=()
  [ -n "$listing" ] && mapfile -t missing <<<"$listing"
  [ "${#missing[@]}" -eq 0 ] && return 0
  apt_update
  # name what the archive lacks, rather than apt-get's failure for the lot
  local p unknown=()
  for p in "${missing[@]}"; do
    apt-cache show --no-all-versions "$p" >/dev/null 2>&1 || unknown+=("$p")
  done
  [ "${#unknown[@]}" -eq 0 ] || fail "no such package in the machine's apt sources: ${unknown[*]}"
  echo "setup: installing ${missing[*]}" >&2
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}" >&2 \
    || fail "'apt-get install' failed for: ${missing[*]}"
  # apt can report success and still leave a name out (a virtual package)
  listing=$(missing_packages "${missing[@]}")
  [ -z "$listing" ] || fail "still not installed after apt-get: $(echo $listing)"
}

# ensure_locale NAME: compiles a locale (de_DE.UTF-8 for the tests of
# Lua-visible texts) from the locales package when the machine lacks it.
ensure_locale() {
  local name=$1 normalised
  normalised=$(echo "${name}" | tr '[:upper:]' '[:lower:]' | sed 's/utf-8/utf8/')
  locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]' | grep -qx "${normalised}" && return 0
  echo "setup: generating the locale ${name}" >&2
  "${sudo[@]}" localedef -i "${name%%.*}" -f UTF-8 "${name}" >&2 \
    || fail "'localedef' failed for ${name}"
}

# A deb-src entry in a file of its own, mirroring the machine's own Debian
# entries; the main lists are never touched.
deb_src_file=${deb_src_file:-/etc/apt/sources.list.d/brindlemoor-deb-src.sources}

# debian_mirror SUFFIX: the first Debian archive (SUFFIX "") or security
# archive (SUFFIX "-security") of the machine's own apt sources.
debian_mirror() {
  local suffix=$1 uri
  uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources \
          /etc/apt/sources.list.d/*.list 2>/dev/null \
        | grep -vE '^\s*#' | grep -oE "https?://[^ ]*/debian${suffix}/?( |\$)" \
        | head -n 1 | tr -d ' ' || true)
  uri=${uri%/}
  echo "${uri:-http://deb.debian.org/debian${suffix}}"
}

# ensure_deb_src NAME: apt knows the source package NAME. The entry alone is
# not enough: a run stopped during the update leaves it without source lists.
ensure_deb_src() {
  local name=$1
  local known tmp mirror security
  if [ -f "$deb_src_file" ]; then
    # showsrc exits 0 also when it finds nothing
    known=$(apt-cache showsrc --only-source "$name" 2>/dev/null || true)
    grep -q '^Package:' <<<"$known" || apt_update
    return 0
  fi
  mirror=$(debian_mirror "")
  security=$(debian_mirror -security)
  tmp=$(mktemp)
  cat >"$tmp" <<SRC
Types: deb-src
URIs: ${mirror}
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: ${security}
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  "${sudo[@]}" install -m 0644 "$tmp" "$deb_src_file" || { rm -f "$tmp"; fail "cannot write $deb_src_file"; }
  rm -f "$tmp"
  apt_updated=0
  apt_update
}

# fetch_source_package NAME: unpacks Debian's source of NAME (with Debian's
# patches applied) under deps/src/NAME and sets fetched_tree to its folder.
# The source is unpacked beside and moved in place only when complete, so
# a failed download is never taken for a source tree.
fetch_source_package() {
  local name=$1 dest="$deps_dir/src/$1"
  fetched_tree=
  if [ ! -f "$dest/.complete" ]; then
    ensure_deb_src "$name"
    local partial="$dest.partial"
    rm -rf "$dest" "$partial"
    mkdir -p "$partial"
    (cd "$partial" && apt-get source -q "$name" >&2) \
      || { rm -rf "$partial"; fail "'apt-get source $name' failed"; }
    touch "$partial/.complete"
    mv "$partial" "$dest"
  fi
  fetched_tree=$(find "$dest" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -n "$fetched_tree" ] || fail "no unpacked source of $name under $dest"
}

# build_jobs: parallel compile jobs. VELDRIN_JOBS when it is set; else about
# one per GB of available memory (heavy C++ units), at most one per
# processor, so a busy machine is not driven into the out-of-memory killer;
# one per processor when the memory cannot be read.
build_jobs() {
  [ -n "${VELDRIN_JOBS:-}" ] && { echo "$VELDRIN_JOBS"; return 0; }
  local memory_kb jobs
  jobs=$(nproc)
  memory_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
  if [ "${memory_kb:-0}" -gt 0 ]; then
    local by_memory=$((memory_kb / 1000000))
    [ "$by_memory" -lt 1 ] && by_memory=1
    [ "$by_memory" -lt "$jobs" ] && jobs=$by_memory
  fi
  echo "$jobs"
}

# build_dependency FILE: sources one scripts/deps/*.sh and builds it when its
# stamp is not current. Runs in a subshell outside any || list, so that
# errexit holds inside dep_build (bash ignores -e in a function called from
# the left of || or &&).
build_dependency() {
  local dep=$1 status
  set +e
  (
    set -euo pipefail
    # shellcheck source=/dev/null
    source "$dep"
    if ! dep_is_current; then
      echo "setup: building $(basename "$dep" .sh) into deps/prefix" >&2
      dep_build
    fi
  )
  status=$?
  set -e
  [ "$status" -eq 0 ] || fail "building $(basename "$dep" .sh) failed (see output above)"
}
