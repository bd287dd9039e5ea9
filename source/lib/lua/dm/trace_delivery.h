#pragma once

// How a trace wrapper calls a script's function when its trace fires: the
// function is kept on the host's callback thread, and every delivery runs
// inside a protected region from the first push to the last pop.
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "core/static_string.h"
#include "dm/trace.h"
#include "lib/lua/luabind.h"

namespace veldrin::lua {

class ScriptHost;

namespace detail {

// What one stored callback needs; shared, so that a delivery keeps it while
// the script replaces or drops the callback from inside its own call.
struct DeliveryTarget {
  luabind::object function;  // referenced on the callback thread
  // The host's message handler and the delivery's own C function, made
  // once per state: pushing a C function anew would allocate per delivery.
  luabind::object handler;
  luabind::object body;
  // What calls back (a trace, a region guard): held for the length of a
  // delivery; once it is gone nothing is delivered.
  std::weak_ptr<const void> source;
};

// Pushes the arguments of one delivery; returns how many it pushed.
using PushArguments = int (*)(lua_State* L, const void* arguments);

// Runs one delivery. Failures are logged, never passed on; the callback
// thread's stack is left as it was.
void Deliver(const DeliveryTarget& target, PushArguments push, const void* arguments);

template <typename T>
void PushArgument(lua_State* L, const T& value) {
  luabind::detail::convert_to_lua(L, value);
}
// Interned keys reach scripts as plain strings, not as StaticString objects.
inline void PushArgument(lua_State* L, const core::StaticString& value) {
  lua_pushstring(L, value.c_str());
}

template <typename... Args>
struct ArgumentPusher {
  static int Push(lua_State* L, const void* arguments) {
    const auto& values = *static_cast<const std::tuple<const Args&...>*>(arguments);
    std::apply([&](const Args&... each) { (PushArgument(L, each), ...); }, values);
    return static_cast<int>(sizeof...(Args));
  }
};

}  // namespace detail

// A trace callback that calls one Lua function with the event's arguments.
// It holds only the function's reference (and its source, the trace or
// guard that calls it, weakly, to hold it for the length of a delivery).
class TraceDelivery {
 public:
  // Refers `function` anew on the callback thread of the host of its state.
  TraceDelivery(const luabind::object& function, std::weak_ptr<const void> source);

  template <typename... Args>
  void operator()(const Args&... args) const {
    // Copied first: the script may replace this callback during the call.
    const std::shared_ptr<const detail::DeliveryTarget> target = target_;
    const std::tuple<const Args&...> arguments(args...);
    detail::Deliver(*target, &detail::ArgumentPusher<Args...>::Push, &arguments);
  }

 private:
  std::shared_ptr<const detail::DeliveryTarget> target_;
};

}  // namespace veldrin::lua
