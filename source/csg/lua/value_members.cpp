#include "csg/lua/value_members.h"

#include "lib/lua/script_host/script_host.h"

namespace veldrin::lua::csg {

void FailArgumentCheck(const char* expression, const char* file, int line) {
  throw core::Exception(core::MakeAssertionText(expression, file, line));
}

std::string WriteJson(const json::Node& node) {
  const json::NodeType type = node.GetType();
  if (type == json::JSON_NODE || type == json::JSON_ARRAY) return node.Write();
  // The writer takes objects and arrays only: write the value inside one
  // and take the brackets off.
  json::Node holder(json::JSON_ARRAY);
  holder.AppendChild(node);
  const std::string text = holder.Write();
  return text.substr(1, text.size() - 2);
}

json::Node LuaValueToJson(const luabind::object& value) {
  return ScriptHost::GetScriptHost(value.interpreter())->LuaToJson(value);
}

}  // namespace veldrin::lua::csg
