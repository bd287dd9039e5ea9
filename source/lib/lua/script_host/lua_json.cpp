#include "lib/lua/script_host/lua_json.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <luabind/class_info.hpp>
#include <luabind/luabind.hpp>

#include "core/assert.h"
#include "core/log.h"
#include "lib/json/utf8.h"
#include "lib/lua/lua_reads.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/script_errors.h"

namespace veldrin::lua {

namespace {

const char kDuplicateTable[] = "INVALID -- DUPLICATE TABLE ENTRY";

// The JSON reader refuses deeper documents, and a native walk must not
// exhaust a coroutine's stack.
constexpr int kMaxLuaToJsonDepth = 512;

// The name an object member gets from its key's JSON form.
std::string KeyText(const json::Node& key) {
  switch (key.GetType()) {
    case json::JSON_STRING:
      return key.As<std::string>();
    case json::JSON_NUMBER: {
      // The writer's own spelling of the number, without the brackets.
      json::Node holder(json::JSON_ARRAY);
      holder.AppendChild(key);
      const std::string text = holder.Write();
      return text.substr(1, text.size() - 2);
    }
    case json::JSON_BOOL:
      return key.As<bool>() ? "true" : "false";
    default:
      return std::string();
  }
}

std::string Trim(const std::string& text) {
  const std::locale locale;
  auto blank = [&locale](char c) { return std::isspace(c, locale); };
  const auto first = std::find_if_not(text.begin(), text.end(), blank);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
  return first < last ? std::string(first, last) : std::string();
}

thread_local bool strictConversion = false;

// The value at `index` when a strict conversion must refuse it.
void RefuseWithoutJsonForm(lua_State* L, int index) {
  if (!strictConversion) return;
  const int type = lua_type(L, index);
  if (type == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    if (json::IsUtf8(std::string_view(text, length))) return;
    throw NoJsonForm("a text that is not UTF-8 has no JSON form");
  }
  if (type == LUA_TFUNCTION) throw NoJsonForm("a function has no JSON form");
  if (type == LUA_TTHREAD) throw NoJsonForm("a coroutine has no JSON form");
}

}  // namespace

StrictLuaToJson::StrictLuaToJson() : was_(strictConversion) { strictConversion = true; }

StrictLuaToJson::~StrictLuaToJson() { strictConversion = was_; }

bool StrictLuaToJson::IsOn() { return strictConversion; }

// One conversion from Lua to JSON, all on one state. The visited tables
// are kept as keys of a Lua table, which also keeps them alive while the
// conversion runs hooks that may collect garbage; those with an equality
// hook are listed as well, since Lua equality may match them to others.
class LuaJson::Conversion {
 public:
  Conversion(LuaJson& json, lua_State* L) : json_(json), L_(L) {
    CheckStack(L_, 4);
    lua_newtable(L_);
    visited_ = lua_gettop(L_);
    lua_newtable(L_);
    hooked_ = lua_gettop(L_);
  }

  json::Node Convert(int given, int depth) {
    if (depth > kMaxLuaToJsonDepth) {
      throw json::InvalidJson("lua value nests deeper than " + std::to_string(kMaxLuaToJsonDepth) +
                              " levels");
    }
    CheckStack(L_, 8);
    const int top = lua_gettop(L_);
    json_.ResolveForJson(L_, given);
    const int substitute = lua_gettop(L_);
    json::Node result = ConvertResolved(given, substitute, depth);
    lua_settop(L_, top);
    return result;
  }

 private:
  json::Node ConvertResolved(int given, int substitute, int depth) {
    const int type = lua_type(L_, substitute);
    RefuseWithoutJsonForm(L_, substitute);
    if (type == LUA_TTABLE && Seen(given)) return json::Encode(std::string(kDuplicateTable));
    // Only a hook turns a value into a string, so a string that is not
    // the given value came from one.
    if (type == LUA_TSTRING && !lua_rawequal(L_, given, substitute))
      return FromHookText(substitute);
    switch (type) {
      case LUA_TNIL:
        return json::Node(json::JSON_NULL);
      case LUA_TBOOLEAN:
        return json::Encode(lua_toboolean(L_, substitute) != 0);
      case LUA_TNUMBER:
        return NumberNode(lua_tonumber(L_, substitute));
      case LUA_TSTRING:
        return json::Encode(StringAt(substitute));
      case LUA_TTABLE:
        return LuaJson::IsJsonArray(L_, substitute) ? ArrayNode(substitute, depth)
                                                    : ObjectNode(substitute, depth);
      case LUA_TFUNCTION:
        return json::Encode(std::string("function"));
      case LUA_TUSERDATA:
        return UserdataNode(substitute);
      default:
        return json::Encode("\"invalid lua type " + std::to_string(type) + "\"");
    }
  }

  // Records the given value; true when it was met before.
  bool Seen(int given) {
    lua_pushvalue(L_, given);
    lua_rawget(L_, visited_);
    const bool known = !lua_isnil(L_, -1);
    lua_pop(L_, 1);
    if (known) return true;
    const bool hooked = HasEqualityHook(L_, given);
    if (hooked) {
      const int count = static_cast<int>(lua_objlen(L_, hooked_));
      for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L_, hooked_, i);
        const bool equal = ProtectedEqual(L_, given, lua_gettop(L_));
        lua_pop(L_, 1);
        if (equal) return true;
      }
      lua_pushvalue(L_, given);
      lua_rawseti(L_, hooked_, count + 1);
    }
    lua_pushvalue(L_, given);
    lua_pushboolean(L_, 1);
    lua_rawset(L_, visited_);
    return false;
  }

  std::string StringAt(int index) {
    size_t length = 0;
    const char* text = lua_tolstring(L_, index, &length);
    return std::string(text, length);
  }

  json::Node FromHookText(int substitute) {
    const std::string raw = StringAt(substitute);
    // What an expired reference answers: it must come back nil, not as the
    // text "null".
    if (raw == "null") return json::Node(json::JSON_NULL);
    const std::string text = Trim(raw);
    if (!text.empty() && (text[0] == '{' || text[0] == '[')) {
      json::Node parsed;
      std::string error;
      if (!json::Node::Parse(text, parsed, error)) throw json::InvalidJson(error);
      return parsed;
    }
    return json::Encode(text);
  }

  static json::Node NumberNode(double x) {
    if (std::isnan(x)) x = -123456789;
    // The range first: truncating a larger number to an int is undefined.
    if (x > -2147483649.0 && x < 2147483648.0) {
      const double i = std::trunc(x);
      if (std::fabs(x - i) < static_cast<double>(1e-6f)) return json::Encode(i);
    }
    return json::Encode(x);
  }

  json::Node ArrayNode(int table, int depth) {
    json::Node array(json::JSON_ARRAY);
    for (int i = 1;; ++i) {
      ReadElement(L_, table, i);
      if (lua_isnil(L_, -1)) {
        lua_pop(L_, 1);
        break;
      }
      json::Node element = Convert(lua_gettop(L_), depth + 1);
      lua_pop(L_, 1);
      element.SetName(std::string());
      array.AppendChild(std::move(element));
    }
    return array;
  }

  json::Node ObjectNode(int table, int depth) {
    json::Node object(json::JSON_NODE);
    lua_pushnil(L_);
    while (lua_next(L_, table) != 0) {
      const int value = lua_gettop(L_);
      const std::string name = KeyText(Convert(value - 1, depth + 1));
      json::Node member = Convert(value, depth + 1);
      member.SetName(name);
      object.AppendChild(std::move(member));
      lua_pop(L_, 1);
    }
    return object;
  }

  json::Node UserdataNode(int value) {
    std::string name;
    try {
      lua_pushvalue(L_, value);
      luabind::argument argument(luabind::from_stack(L_, lua_gettop(L_)));
      name = luabind::get_class_info(argument).name;
      lua_pop(L_, 1);
    } catch (const std::exception&) {
      name = "(unknown)";
    }
    LOG(lua.code, 1) << "lua userdata object of type " << name << " does not implement __tojson";
    return json::Encode(std::string("\"userdata\""));
  }

  LuaJson& json_;
  lua_State* L_;
  int visited_ = 0;
  int hooked_ = 0;
};

LuaJson::LuaJson(lua_State* L, lua_State* callbackThread, ScriptErrors& errors)
    : L_(L), callback_thread_(callbackThread), errors_(errors) {}

luabind::object LuaJson::JsonToLua(const json::Node& node) {
  PushJson(node);
  luabind::object value(luabind::from_stack(L_, -1));
  lua_pop(L_, 1);
  return value;
}

void LuaJson::PushJson(const json::Node& node) {
  CheckStack(L_, 4);
  for (const JsonToLuaConverter& converter : converters_) {
    luabind::object converted = converter(callback_thread_, node);
    if (converted.is_valid()) {
      converted.push(L_);
      return;
    }
  }
  switch (node.GetType()) {
    case json::JSON_NODE:
      lua_newtable(L_);
      for (const json::Node& member : node) {
        if (member.GetName() == "__comment") continue;
        PushJson(member);
        if (lua_isnil(L_, -1)) {
          lua_pop(L_, 1);
          continue;
        }
        const std::string& name = member.GetName();
        lua_pushlstring(L_, name.data(), name.size());
        lua_insert(L_, -2);
        lua_rawset(L_, -3);
      }
      break;
    case json::JSON_ARRAY: {
      lua_newtable(L_);
      int index = 1;
      for (const json::Node& element : node) {
        PushJson(element);
        lua_rawseti(L_, -2, index++);
      }
      break;
    }
    case json::JSON_STRING: {
      const std::string text = node.As<std::string>();
      lua_pushlstring(L_, text.data(), text.size());
      break;
    }
    case json::JSON_NUMBER:
      lua_pushnumber(L_, node.As<double>());
      break;
    case json::JSON_BOOL:
      lua_pushboolean(L_, node.As<bool>());
      break;
    default:
      lua_pushnil(L_);
      break;
  }
}

void LuaJson::AddJsonToLuaConverter(const JsonToLuaConverter& converter) {
  converters_.push_back(converter);
}

json::Node LuaJson::LuaToJson(const luabind::object& value) {
  std::optional<json::Node> result;
  // Hooks run inside the walk: one that changes the table being walked (a
  // rehash fails its next step) raises in the middle of native code, which
  // only a protected call turns into an error the caller can report.
  RunProtected(L_, [&] {
    CheckStack(L_, 2);
    value.push(L_);
    const int given = lua_gettop(L_);
    Conversion conversion(*this, L_);
    result.emplace(conversion.Convert(given, 0));
  });
  result->SetName(std::string());
  return *std::move(result);
}

void LuaJson::ResolveForJson(lua_State* L, int index) {
  CheckStack(L, 4);
  lua_pushvalue(L, index);
  if (lua_istable(L, -1)) {
    ReadField(L, lua_gettop(L), "__saved_variables");
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
    } else {
      lua_remove(L, -2);
    }
  }
  const int value = lua_gettop(L);
  if (!lua_istable(L, value) && !lua_isuserdata(L, value)) return;
  if (lua_type(L, value) == LUA_TLIGHTUSERDATA) return;
  try {
    ReadField(L, value, "__tojson");
    if (!lua_toboolean(L, -1)) {
      lua_pop(L, 1);
      return;
    }
    luabind::object hook(luabind::from_stack(L, -1));
    luabind::object self(luabind::from_stack(L, value));
    lua_pop(L, 1);
    luabind::object result = luabind::call_function<luabind::object>(hook, self);
    // luabind leaves a failed call's error value behind; a good call
    // leaves nothing.
    lua_settop(L, value);
    if (CoerceToBool(result)) {
      result.push(L);
      lua_replace(L, value);
    }
  } catch (const std::exception& error) {
    lua_settop(L, value);
    LOG(lua.code, 1) << "call to __to_json failed: " << error.what();
    errors_.ReportCStackException(L_, error);
  }
}

bool LuaJson::IsJsonArray(lua_State* L, int index) {
  CheckStack(L, 3);
  // An entry under any other key than an element's or the count would be
  // dropped from an array: such a table is an object.
  bool hasEntry = false;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    lua_pop(L, 1);
    hasEntry = true;
    const bool count = lua_type(L, -1) == LUA_TSTRING && std::strcmp(lua_tostring(L, -1), "n") == 0;
    if (!count && lua_type(L, -1) != LUA_TNUMBER) {
      lua_pop(L, 1);
      return false;
    }
  }
  ReadField(L, index, "n");
  const bool counted = lua_type(L, -1) == LUA_TNUMBER;
  const bool countedEmpty = counted && lua_tonumber(L, -1) == 0;
  lua_pop(L, 1);
  if (countedEmpty) return true;
  if (!hasEntry && !counted) return false;
  ReadElement(L, index, 1);
  const bool first = !lua_isnil(L, -1);
  lua_pop(L, 1);
  // A count without elements ({n = 42}) is a member like any other.
  return first;
}

bool LuaJson::CoerceToBool(const luabind::object& value) {
  if (!value.is_valid()) return false;
  lua_State* L = value.interpreter();
  value.push(L);
  const bool truth = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return truth;
}

void LuaJson::AddObjectToLuaConvertor(int32_t type, const ObjectCast& cast) {
  ASSERT(!object_cast_table_[type]);
  object_cast_table_[type] = cast;
}

bool LuaJson::HasObjectToLuaConvertor(int32_t type) const {
  const auto found = object_cast_table_.find(type);
  return found != object_cast_table_.end() && found->second;
}

luabind::object LuaJson::CastObjectToLua(int32_t type, const std::shared_ptr<dm::Object>& object) {
  if (!object) return luabind::object();
  const ObjectCast& cast_fn = object_cast_table_[type];
  ASSERT(cast_fn);
  return cast_fn(L_, object);
}

size_t LuaJson::GetMemorySize() const {
  return sizeof(*this) + converters_.capacity() * sizeof(JsonToLuaConverter);
}

}  // namespace veldrin::lua
