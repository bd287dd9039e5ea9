/*
 * Builds the error texts and the debug JSON value that the object-model bindings share.
 */
#include "lib/lua/om/object_class.h"

#include <string>

namespace veldrin::lua {

std::string NativeReferenceError(const char* snake, const char* member) {
  return std::string("invalid reference in native ") + snake + "::" + member;
}

std::string ReferenceError(const char* snake, const char* member) {
  return std::string("invalid reference in ") + snake + "::" + member;
}

// The host belonging to L converts the node, so the value lives in the caller's Lua state.
luabind::object ObjectJsonToLua(lua_State* L, const ::veldrin::dm::Object& object) {
  json::Node node;
  object.GetDebugJson(node);
  return ScriptHost::GetScriptHost(L)->JsonToLua(node);
}

}  // namespace veldrin::lua
