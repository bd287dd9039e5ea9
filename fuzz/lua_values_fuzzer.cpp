// Lua values across the boundary, in a server host with the game store
// bound to it. The first byte picks the road for the rest: JSON text into
// Lua (with the store's addresses made live) and back to JSON; a value cell
// into the marshaller; or a small program that builds Lua tables, shared,
// cyclic and deeply nested, with every kind of key and value. It also picks
// the marshaller's mode, the store's or the remote one. Whatever the
// marshaller writes it must read back, and JSON made of Lua must read into
// Lua and out again unchanged.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include <luabind/luabind.hpp>

#include "dm/store.h"
#include "fuzz_support.h"
#include "lib/json/node.h"
#include "lib/lua/om/json_to_lua.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/tests/runtime_fixture.h"
#include "lib/marshall/convert.h"
#include "protocols/store.pb.h"

namespace dm = veldrin::dm;
namespace fuzz = veldrin::fuzz;
namespace json = veldrin::json;
namespace marshall = veldrin::marshall;

namespace {

// Each byte of the program is one step on a stack of tables: the low three
// bits choose it, the rest is its operand. A nest is up to eight deep, or,
// for the largest operand, deeper than the converters' limit (512): a depth
// in between walks the same code as a shallow one, at many times the cost.
const char kBuilder[] = R"lua(
return function(s)
  local root = {}
  local tables, cur = {root}, root
  local keys = {1, 0, -1, 0.5, 2^53, -2^31, 1/0, -1/0, "_hidden", "__fields", "x", "", true, false}
  for i = 1, #s do
    local b = s:byte(i)
    local op, n = b % 8, math.floor(b / 8)
    if op == 0 then
      local t = {}
      cur[#cur + 1] = t
      tables[#tables + 1] = t
      cur = t
    elseif op == 1 then
      cur[keys[n % #keys + 1]] = tables[n % #tables + 1]
    elseif op == 2 then
      cur = tables[n % #tables + 1]
    elseif op == 3 then
      local t = cur
      for _ = 1, n == 31 and 520 or n % 8 + 1 do
        local inner = {}
        t[1] = inner
        t = inner
      end
    elseif op == 4 then
      local values = {0/0, 1/0, -1/0, -0.0, 2^63, -2^63, 1e308, 5e-324, n, -n, 0.1}
      cur[#cur + 1] = values[n % #values + 1]
    elseif op == 5 then
      cur[#cur + 1] = string.rep(string.char(n * 8 % 256), n)
    elseif op == 6 then
      cur[keys[n % #keys + 1]] = n % 2 == 0
    else
      cur[tables[n % #tables + 1]] = n
    end
  end
  return root
end
)lua";

struct World {
  World() : host("server"), store(1, "game") {
    store.SetInterpreter(host.GetCallbackThread());
    veldrin::lua::dm::InstallJsonToLua(host.GetInterpreter(), store);
    lua_State* L = host.GetInterpreter();
    if (luaL_loadstring(L, kBuilder) != 0 || lua_pcall(L, 0, 1, 0) != 0)
      fuzz::Fault(std::string("the builder does not load: ") + lua_tostring(L, -1));
    builder = luabind::object(luabind::from_stack(L, -1));
    lua_pop(L, 1);
  }
  veldrin::lua::ScriptHost host;
  dm::Store store;
  luabind::object builder;
};

World& TheWorld() {
  static World world;
  return world;
}

// Any node as text: the writer takes containers only.
std::string Text(const json::Node& node) {
  json::Node holder(json::JSON_ARRAY);
  holder.Add(node);
  return holder.Write();
}

// Equal trees, members in any order.
bool Same(const json::Node& a, const json::Node& b) {
  if (a.GetType() != b.GetType() || a.GetSize() != b.GetSize()) return false;
  if (a.GetType() == json::JSON_NODE) {
    for (const json::Node& member : a) {
      const json::Node* other = b.FindMember(member.GetName());
      if (!other || !Same(member, *other)) return false;
    }
    return true;
  }
  if (a.GetType() == json::JSON_ARRAY) {
    for (unsigned int i = 0; i < a.GetSize(); ++i)
      if (!Same(a.Get<json::Node>(i), b.Get<json::Node>(i))) return false;
    return true;
  }
  return Text(a) == Text(b);
}

void ThroughJson(World& world, const json::Node& node) {
  const json::Node once = world.host.LuaToJson(world.host.JsonToLua(node));
  const json::Node twice = world.host.LuaToJson(world.host.JsonToLua(once));
  if (!Same(once, twice))
    fuzz::Fault("JSON made of Lua changes through Lua: " + Text(once) + " then " + Text(twice));
}

// Saved and read back.
void ThroughCells(World& world, const luabind::object& value, int flags) {
  const marshall::Convert convert(world.store, flags);
  Protocol::Value cell;
  try {
    convert.ToProtobuf(value, &cell);
  } catch (const std::exception&) {
    return;  // a value the marshaller does not take (a function, say)
  }
  Protocol::Value parsed;
  if (!parsed.ParseFromString(cell.SerializeAsString())) fuzz::Fault("a saved cell does not parse");
  luabind::object back;
  try {
    convert.ToLua(parsed, back);
  } catch (const std::exception& error) {
    fuzz::Fault(std::string("a saved cell does not read back: ") + error.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpProcess();
  veldrin::lua::testing::LoadRuntimeOnce();
  TheWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  World& world = TheWorld();
  lua_State* main = world.host.GetInterpreter();
  lua_State* callbacks = world.host.GetCallbackThread();
  const int mainTop = lua_gettop(main);
  const int callbackTop = lua_gettop(callbacks);
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int flags = (data[0] / 3) % 2 ? marshall::Convert::REMOTE : 0;
  switch (data[0] % 3) {
    case 0: {
      json::Node node;
      std::string error;
      if (json::Node::Parse(rest, node, error)) ThroughJson(world, node);
      break;
    }
    case 1: {
      Protocol::Value cell;
      if (!cell.ParseFromString(rest)) break;
      luabind::object value;
      try {
        marshall::Convert(world.store, flags).ToLua(cell, value);
      } catch (const std::exception&) {
        break;  // a malformed cell, refused
      }
      ThroughCells(world, value, flags);
      break;
    }
    default: {
      luabind::object value;
      try {
        value = luabind::call_function<luabind::object>(world.builder, rest);
      } catch (const std::exception& error) {
        fuzz::Fault(std::string("the builder failed: ") + error.what());
      }
      ThroughCells(world, value, flags);
      try {
        ThroughJson(world, world.host.LuaToJson(value));
      } catch (const std::exception&) {
        // A value JSON cannot hold is refused.
      }
      break;
    }
  }
  // The host keeps its callback thread on the main stack: what is left
  // there must stay, and nothing more.
  if (lua_gettop(main) != mainTop || lua_gettop(callbacks) != callbackTop)
    fuzz::Fault("a conversion left the Lua stacks unbalanced");
  // The input's tables go now, not during a later input: each input starts
  // on the same heap, and one whose allocations outlive it is a leak the
  // fuzzer's check can tell from garbage not yet collected.
  world.host.FullGC();
  return 0;
}
