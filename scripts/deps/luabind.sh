# luabind as a static, position-independent archive, libluabind.a, from
# Debian's luabind source package with our patches from
# scripts/deps/patches/luabind, built against our Lua runtime's headers
# (Debian's binary package is built for Lua 5.2). Its Lua calls are left
# unresolved here; in the engine they land on the API forwarders.
# Sourced by scripts/setup after lua5.1.sh.

luabind_package_version=0.9.1+git20150823+dfsg-3
luabind_patches=scripts/deps/patches/luabind
luabind_stamp=$deps_prefix/share/brindlemoor/luabind.stamp

# Built against the runtime's headers only: a change of its sources alone
# leaves luabind as it is.
luabind_fingerprint() {
  { echo "$luabind_package_version"; cat scripts/deps/luabind.sh;
    cat "$luabind_patches"/* 2>/dev/null || true
    cat "$deps_prefix"/include/lua5.1/*.h 2>/dev/null || true; } \
    | sha256sum | cut -d' ' -f1
}

dep_is_current() {
  [ -f "$deps_prefix/lib/libluabind.a" ] && [ -f "$luabind_stamp" ] \
    && [ "$(cat "$luabind_stamp")" = "$(luabind_fingerprint)" ]
}

dep_build() {
  local tree version work
  [ -f "$deps_prefix/include/lua5.1/lua.h" ] || fail "our Lua runtime's headers are missing"
  fetch_source_package luabind
  tree=$fetched_tree
  version=$(cd "$tree" && dpkg-parsechangelog -S Version) \
    || fail "cannot read the version of $tree (dpkg-parsechangelog)"
  [ "$version" = "$luabind_package_version" ] \
    || fail "luabind source package is $version, but scripts/deps/luabind.sh is written for $luabind_package_version (remove deps/src/luabind to fetch again)"

  work=$deps_dir/build/luabind
  rm -rf "$work"
  mkdir -p "$work/include/luabind" "$work/obj" "$work/tree"
  cp -a "$tree/luabind" "$tree/src" "$work/tree/"
  local p
  for p in "$luabind_patches"/*.patch; do
    patch -d "$work/tree" -p1 --forward --batch --quiet <"$p" \
      || fail "our patch $p does not apply to luabind $version"
  done
  tree=$work/tree
  # no build option changes the library: Lua's headers declare C linkage
  printf '%s\n' '#ifndef LUABIND_BUILD_INFORMATION_HPP' '#define LUABIND_BUILD_INFORMATION_HPP' '#endif' \
    >"$work/include/luabind/build_information.hpp"

  local cxx=(g++)
  command -v ccache >/dev/null 2>&1 && cxx=(ccache g++)
  local flags=(-std=c++17 -O2 -g -fPIC -ffp-contract=off -w
               -DLUABIND_USE_CXX11 -DBOOST_BIND_GLOBAL_PLACEHOLDERS
               -I"$tree" -I"$work/include" -I"$deps_prefix/include/lua5.1")
  # once more one at a time when a parallel run fails (memory can run short)
  local compile='"$@" -c "$0" -o "'"$work"'/obj/$(basename "$0").o"'
  ls "$tree"/src/*.cpp \
    | xargs -P "$(build_jobs)" -I{} sh -c "$compile" {} "${cxx[@]}" "${flags[@]}" \
    || ls "$tree"/src/*.cpp \
    | xargs -P 1 -I{} sh -c "$compile" {} "${cxx[@]}" "${flags[@]}" \
    || fail "compiling luabind failed"
  rm -f "$work/libluabind.a"
  ar rcs "$work/libluabind.a" "$work"/obj/*.o || fail "archiving luabind failed"

  mkdir -p "$deps_prefix/lib" "$deps_prefix/include" "$(dirname "$luabind_stamp")"
  # Only what changed is written (install -C): an unchanged header or
  # archive keeps its time, so the tree need not compile or link again.
  local f installed=$deps_prefix/include/luabind
  (cd "$tree/luabind" && find . -type f) | while read -r f; do
    install -C -D -m 0644 "$tree/luabind/$f" "$installed/$f"
  done
  [ ! -d "$installed" ] || (cd "$installed" && find . -type f) | while read -r f; do
    [ -f "$tree/luabind/$f" ] || [ "$f" = ./build_information.hpp ] || rm -f "$installed/$f"
  done
  install -C -m 0644 "$work/include/luabind/build_information.hpp" "$installed/"
  install -C -m 0644 "$work/libluabind.a" "$deps_prefix/lib/"
  luabind_fingerprint >"$luabind_stamp"
}
