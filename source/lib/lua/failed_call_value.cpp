/*
 * Carries a failed Lua call's value across a C++ exception in two thread-local slots. The first is
 * overwritten by each noted failure, the second ties a copy to the exception in flight, and
 * pushing it empties that second slot.
 */
#include "lib/lua/failed_call_value.h"

#include <string>

#include <luabind/error.hpp>

namespace veldrin::lua {

namespace {

// Copied out of the state, so that nothing here holds a Lua reference past
// the state's end.
struct Value {
  int type = LUA_TNIL;
  std::string text;
  lua_Number number = 0;

  static Value At(lua_State* L, int index) {
    Value value;
    value.type = lua_type(L, index);
    if (value.type == LUA_TNUMBER) {
      value.number = lua_tonumber(L, index);
    } else if (value.type == LUA_TSTRING) {
      size_t length = 0;
      // The type was tested first, so lua_tolstring meets only real strings and converts no number
      // in place on the stack. The length keeps embedded zero bytes.
      const char* text = lua_tolstring(L, index, &length);
      value.text.assign(text, length);
    } else {
      value.type = LUA_TNIL;
    }
    return value;
  }

  void Push(lua_State* L) const {
    if (type == LUA_TNUMBER) {
      lua_pushnumber(L, number);
    } else if (type == LUA_TSTRING) {
      lua_pushlstring(L, text.data(), text.size());
    } else {
      lua_pushnil(L);
    }
  }
};

struct Noted {
  lua_State* state = nullptr;
  Value value;
};

struct PassedOn {
  std::exception_ptr exception;
  Value value;
};

thread_local Noted noted;
thread_local PassedOn passedOn;

}  // namespace

void NoteFailedCall(lua_State* L, int index) {
  noted.state = L;
  noted.value = Value::At(L, index);
}

void PassOnFailedCallValue(const std::exception& error) {
  const auto* failed = dynamic_cast<const luabind::error*>(&error);
  if (!failed || !noted.state || failed->state() != noted.state) return;
  passedOn = {std::current_exception(), noted.value};
}

bool PushPassedOnValue(lua_State* L) {
  // Equal pointers mean the same exception object, so a plain rethrow still matches while another
  // exception with the same text does not.
  if (!passedOn.exception || passedOn.exception != std::current_exception()) return false;
  passedOn.value.Push(L);
  passedOn = {};
  return true;
}

}  // namespace veldrin::lua
