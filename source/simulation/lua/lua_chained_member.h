#pragma once

#include <utility>

#include "lib/lua/luabind.h"

namespace veldrin::lua::sim {

// The Lua value a bound member was called on (stack slot 1). Members that
// answer their object answer this one: pushing the object again would make
// a new userdata, garbage on every call of every script that chains them.
inline luabind::object CalledOn(lua_State* L) { return luabind::object(luabind::from_stack(L, 1)); }

// `&Chained<&T::Member>::Call` binds a member that answers its own object
// so that it answers the value it was called on. It takes the object by
// reference, so nil in its place is refused as no matching overload.
template <auto Member>
struct Chained;

template <typename T, typename R, typename... Args, R (T::*Member)(Args...)>
struct Chained<Member> {
  static luabind::object Call(T& object, lua_State* L, Args... args) {
    (object.*Member)(std::forward<Args>(args)...);
    return CalledOn(L);
  }
};

}  // namespace veldrin::lua::sim
