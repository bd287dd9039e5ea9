/*
 * Runs reads, comparisons and calls that may enter metamethods by pushing a small C function with
 * its arguments and calling it protected. The reads and the comparison turn a failure into
 * std::runtime_error, while a global call hands the status to its caller.
 */
#include "lib/lua/lua_reads.h"

#include <exception>
#include <stdexcept>
#include <string>

namespace veldrin::lua {

namespace {

int GetTableFn(lua_State* L) {
  lua_gettable(L, 1);
  return 1;
}

// (value), with the global's name as upvalue.
int CallGlobalFn(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_gettable(L, LUA_GLOBALSINDEX);
  // Moves the function beneath its argument, the order lua_call expects.
  lua_insert(L, 1);
  lua_call(L, 1, 1);
  return 1;
}

int EqualFn(lua_State* L) {
  lua_pushboolean(L, lua_equal(L, 1, 2));
  return 1;
}

struct ProtectedWork {
  const std::function<void()>* work;
  std::exception_ptr failure;
};

// A standard exception must not pass the protected call, which would not
// put the state's call records back.
int RunWorkFn(lua_State* L) {
  auto* call = static_cast<ProtectedWork*>(lua_touserdata(L, 1));
  // Leaves the work an empty frame; the pointer stays valid because it refers to the caller's C++
  // object.
  lua_pop(L, 1);
  try {
    (*call->work)();
  } catch (const std::exception&) {
    call->failure = std::current_exception();
  }
  return 0;
}

}  // namespace

void RunProtected(lua_State* L, const std::function<void()>& work) {
  ProtectedWork call{&work, nullptr};
  if (lua_cpcall(L, &RunWorkFn, &call) != 0) ThrowLuaError(L);
  if (call.failure) std::rethrow_exception(call.failure);
}

void CheckStack(lua_State* L, int slots) {
  if (!lua_checkstack(L, slots)) throw std::runtime_error("lua stack overflow");
}

void ThrowLuaError(lua_State* L) {
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  // Copied before the pop, after which Lua may collect the string. Error values that are neither
  // strings nor numbers give null and the fixed text.
  std::string message = text ? std::string(text, length) : std::string("lua error");
  lua_pop(L, 1);
  throw std::runtime_error(message);
}

namespace {

// Stack slots, not pseudo-indices, are taken as absolute: the reads below
// push before they use `value`.
int Absolute(lua_State* L, int value) {
  // With 5 slots in use, -2 becomes 5 - 2 + 1 = 4.
  return value < 0 && value > LUA_REGISTRYINDEX ? lua_gettop(L) + value + 1 : value;
}

}  // namespace

void IndexedRead(lua_State* L, int value) {
  value = Absolute(L, value);
  // Pushes nothing when there is no metatable, so only the other branch pops. A value that is
  // neither a table nor has a metatable goes on to the protected read, which reports the error.
  if (!lua_getmetatable(L, value)) {
    if (lua_istable(L, value)) {
      lua_rawget(L, value);
      return;
    }
  } else {
    lua_pop(L, 1);
  }
  CheckStack(L, 3);
  lua_pushcfunction(L, &GetTableFn);
  lua_pushvalue(L, value);
  // The key now lies under the function and the value, hence -3.
  lua_pushvalue(L, -3);
  if (lua_pcall(L, 2, 1, 0) != 0) {
    // Takes the key from beneath the error value, which must stay on top for ThrowLuaError.
    lua_remove(L, -2);
    ThrowLuaError(L);
  }
  lua_remove(L, -2);
}

void ReadField(lua_State* L, int value, const char* name) {
  value = Absolute(L, value);
  CheckStack(L, 1);
  lua_pushstring(L, name);
  IndexedRead(L, value);
}

void ReadElement(lua_State* L, int value, int index) {
  value = Absolute(L, value);
  CheckStack(L, 1);
  lua_pushinteger(L, index);
  IndexedRead(L, value);
}

int CallGlobalProtected(lua_State* L, const char* name, int value) {
  value = Absolute(L, value);
  CheckStack(L, 3);
  lua_pushstring(L, name);
  lua_pushcclosure(L, &CallGlobalFn, 1);
  lua_pushvalue(L, value);
  return lua_pcall(L, 1, 1, 0);
}

bool HasEqualityHook(lua_State* L, int value) {
  if (!lua_getmetatable(L, value)) return false;
  lua_pushstring(L, "__eq");
  // A raw read, so a metatable of the metatable itself cannot run code here.
  lua_rawget(L, -2);
  const bool hooked = !lua_isnil(L, -1);
  lua_pop(L, 2);
  return hooked;
}

bool ProtectedEqual(lua_State* L, int a, int b) {
  a = Absolute(L, a);
  b = Absolute(L, b);
  CheckStack(L, 3);
  lua_pushcfunction(L, &EqualFn);
  lua_pushvalue(L, a);
  lua_pushvalue(L, b);
  if (lua_pcall(L, 2, 1, 0) != 0) ThrowLuaError(L);
  const bool equal = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return equal;
}

}  // namespace veldrin::lua
