#pragma once

// luabind as every binding unit of the engine includes it: with the
// converters for std::shared_ptr and std::weak_ptr, so that all units
// convert smart pointers alike.
#include <memory>

#include <luabind/dependency_policy.hpp>
#include <luabind/luabind.hpp>
#include <luabind/out_value_policy.hpp>
#include <luabind/std_shared_ptr_converter.hpp>

#include "lib/lua/lua_headers.h"

namespace veldrin::lua::detail {

// A std::weak_ptr crosses to Lua as the object it points to (nil once it
// has expired) and comes back as a weak reference to what Lua passes. It
// stays valid while something owns the object: for a class bound with a
// std::shared_ptr holder, that is the holder's shared_ptr.
template <typename T>
struct WeakPtrConverter {
  using is_native = boost::mpl::false_;

  int consumed_args() const { return 1; }

  template <typename U>
  int match(lua_State* L, U, int index) {
    return shared_.match(L, LUABIND_DECORATE_TYPE(std::shared_ptr<T>), index);
  }

  template <typename U>
  std::weak_ptr<T> apply(lua_State* L, U, int index) {
    return shared_.apply(L, LUABIND_DECORATE_TYPE(std::shared_ptr<T>), index);
  }

  void apply(lua_State* L, const std::weak_ptr<T>& pointer) {
    if (std::shared_ptr<T> owned = pointer.lock()) {
      shared_.apply(L, owned);
    } else {
      lua_pushnil(L);
    }
  }

  template <typename U>
  void converter_postcall(lua_State*, const U&, int) {}

 private:
  luabind::default_converter<std::shared_ptr<T>> shared_;
};

}  // namespace veldrin::lua::detail

namespace luabind {

template <typename T>
struct default_converter<std::weak_ptr<T>> : veldrin::lua::detail::WeakPtrConverter<T> {};

template <typename T>
struct default_converter<const std::weak_ptr<T>&> : veldrin::lua::detail::WeakPtrConverter<T> {};

}  // namespace luabind

namespace veldrin::lua {

// Makes a Lua error raised inside a bound function reach the caller with
// its own value, and a failed check with its "Assertion Failed: " text;
// luabind would otherwise report "Unknown C++ exception". Once per
// process; later calls do nothing.
void RegisterLuabindExceptionHandlers();

}  // namespace veldrin::lua
