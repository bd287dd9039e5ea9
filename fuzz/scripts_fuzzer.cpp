// Scripts against the bindings: the server's own Lua state of a running
// game (every `_veldrin` library, the simulation's among them), with a few
// entities of its store, one of them destroyed. At start every function
// below `_veldrin` is listed, and every method of the objects its classes
// construct. The input is a program of calls: two bytes pick the function,
// one byte the number of arguments, a byte each picks an argument from a
// pool of hostile values (nil, NaN, infinities, huge and negative integers,
// long strings, tables, objects of other classes, the destroyed entity)
// that also collects what the calls return, made anew for each input so
// that no input runs on what an earlier one built. A Lua error is an
// answer; a crash, a sanitizer report or a hang is a fault. Each input runs
// under an instruction budget. With VELDRIN_FUZZ_LIST set, the start lists the
// functions and the pool by their numbers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <luabind/class_info.hpp>
#include <luabind/luabind.hpp>

#include "dm/store.h"
#include "fuzz_simulation.h"
#include "fuzz_support.h"
#include "lib/lua/script_host/script_host.h"
#include "om/entity.h"
#include "simulation/simulation.h"

namespace fuzz = veldrin::fuzz;
namespace lua = veldrin::lua;

namespace {

// Instructions one input may run; a loop in a binding's Lua half ends here.
constexpr int kBudget = 2'000'000;

// Lists the callables, builds the pool, and runs a program on them.
const char kDriver[] = R"lua(
local calls, names = {}, {}
local seen = {}
local function add(name, fn)
  calls[#calls + 1] = fn
  names[#names + 1] = name
end
local classes = {}
local function walk(prefix, t, depth)
  if seen[t] or depth > 4 then return end
  seen[t] = true
  for k, v in pairs(t) do
    local name = prefix .. "." .. tostring(k)
    if type(v) == "function" then
      add(name, v)
    elseif type(v) == "table" then
      walk(name, v, depth + 1)
    elseif type(v) == "userdata" then
      classes[#classes + 1] = {name, v}
    end
  end
end
walk("_veldrin", _veldrin, 0)
table.sort(classes, function(a, b) return a[1] < b[1] end)

-- The classes whose constructor takes no argument, each object of the pool
-- made anew for every program: one kept across programs would grow with
-- every program that adds to it (a region of thousands of boxes), and a
-- later program would spend its time on what earlier ones built.
local makers = {}
for _, c in ipairs(classes) do
  local ok, object = pcall(c[2])
  if ok and type(object) == "userdata" then
    makers[#makers + 1] = c[2]
    local info_ok, info = pcall(class_info, object)
    if info_ok and info and info.methods then
      local methods = {}
      -- "__init" on anything but a fresh instance is luabind's own fault: a
      -- null instance it never checks. Left out so the rest is reached.
      for m in pairs(info.methods) do
        if m ~= "__init" then methods[#methods + 1] = m end
      end
      table.sort(methods)
      for _, m in ipairs(methods) do
        local fn = object[m]
        if type(fn) == "function" then add(c[1] .. ":" .. m, fn) end
      end
    end
  end
end

local long = string.rep("\255", 70000)
-- The pool of one program and its size (its first value is nil). Its
-- tables are new as well: a call may fill a table it is handed.
local function pool_of(extra)
  local pool = {}
  local size = 0
  local function put(value)
    size = size + 1
    pool[size] = value
  end
  local plain = {nil, true, false, 0/0, 1/0, -1/0, 0, -1, 1, 2^31, -2^31 - 1, 2^53, -2^63, 0.5,
                 "", "x", long, "object://game/1", "object://game/999999",
                 {}, {1, 2, {3}}, {x = 1, y = 2, z = 3}, function() end}
  for i = 1, 23 do put(plain[i]) end
  local nested = {}
  local t = nested
  for _ = 1, 300 do t[1] = {}; t = t[1] end
  put(nested)
  local cyclic = {}
  cyclic.self = cyclic
  put(cyclic)
  for _, make in ipairs(makers) do put(make()) end
  for _, o in ipairs(extra) do put(o) end
  return pool, size
end

local function run(program, extra)
  local pool, n = pool_of(extra)
  local i = 1
  while i + 2 <= #program do
    local which = (program:byte(i) * 256 + program:byte(i + 1)) % #calls + 1
    local argc = program:byte(i + 2) % 6
    i = i + 3
    local args = {}
    for a = 1, argc do
      local b = program:byte(i) or 0
      i = i + 1
      args[a] = pool[b % n + 1]
    end
    local results = {pcall(calls[which], unpack(args, 1, argc))}
    if results[1] and n < 200 then
      for r = 2, #results do
        n = n + 1
        pool[n] = results[r]
      end
    end
  end
end
return run, #calls, names, pool_of
)lua";

struct World {
  World() : simulation(fuzz::RunningSimulation()), host(*simulation.GetScriptHost()) {
    lua_State* L = host.GetInterpreter();
    veldrin::dm::Store& store = *simulation.GetStore();
    alive = store.AllocObject<veldrin::om::Entity>();
    auto doomed = store.AllocObject<veldrin::om::Entity>();
    const veldrin::dm::ObjectId doomedId = doomed->GetObjectId();
    extra = luabind::newtable(L);
    extra[1] = host.CastObjectToLua(alive);
    extra[2] = host.CastObjectToLua(doomed);
    const std::weak_ptr<veldrin::om::Entity> gone = doomed;
    doomed.reset();
    simulation.DestroyEntity(L, doomedId);
    if (!gone.expired()) fuzz::Fault("the destroyed entity lives on");
    if (luaL_loadstring(L, kDriver) != 0 || lua_pcall(L, 0, 4, 0) != 0)
      fuzz::Fault(std::string("the driver does not load: ") + lua_tostring(L, -1));
    count = int(lua_tointeger(L, -3));
    if (std::getenv("VELDRIN_FUZZ_LIST"))
      List(luabind::object(luabind::from_stack(L, -2)),
           luabind::object(luabind::from_stack(L, -1)));
    lua_pop(L, 3);
    run = luabind::object(luabind::from_stack(L, -1));
    lua_pop(L, 1);
    if (count == 0) fuzz::Fault("no bindings were found");
    std::fprintf(stderr, "scripts: %d functions and methods\n", count);
  }

  // For writing a program by hand: each function's number (the two bytes)
  // and each pool value's (the argument byte, below the pool's size).
  void List(const luabind::object& names, const luabind::object& poolOf) const {
    for (luabind::iterator name(names), end; name != end; ++name) {
      std::fprintf(stderr, "function %d %s\n", luabind::object_cast<int>(name.key()) - 1,
                   luabind::object_cast<std::string>(*name).c_str());
    }
    lua_State* L = poolOf.interpreter();
    poolOf.push(L);
    extra.push(L);
    if (lua_pcall(L, 1, 2, 0) != 0) fuzz::Fault(std::string("no pool: ") + lua_tostring(L, -1));
    const int size = int(lua_tointeger(L, -1));
    lua_pop(L, 1);
    for (int i = 1; i <= size; ++i) {
      lua_rawgeti(L, -1, i);
      std::fprintf(stderr, "value %d %s\n", i - 1, luaL_typename(L, -1));
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  veldrin::simulation::Simulation& simulation;
  lua::ScriptHost& host;
  std::shared_ptr<veldrin::om::Entity> alive;
  luabind::object extra;
  luabind::object run;
  int count = 0;
};

World& TheWorld() {
  static World world;
  return world;
}

void OutOfBudget(lua_State* L, lua_Debug*) { luaL_error(L, "instruction budget spent"); }

// The live entities this input made: those of ids handed out since.
std::vector<veldrin::dm::ObjectId> EntitiesSince(const veldrin::dm::Store& store,
                                                 veldrin::dm::ObjectId first) {
  std::vector<veldrin::dm::ObjectId> ids;
  if (store.PeekNextObjectId() == first) return ids;
  for (const auto& object : store.GetLiveObjectsOfType(veldrin::om::Entity::GetObjectTypeStatic()))
    if (object->GetObjectId() >= first) ids.push_back(object->GetObjectId());
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpProcess();
  TheWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& world = TheWorld();
  lua_State* L = world.host.GetInterpreter();
  const int top = lua_gettop(L);
  veldrin::dm::Store& store = *world.simulation.GetStore();
  const veldrin::dm::ObjectId first = store.PeekNextObjectId();
  lua_sethook(L, OutOfBudget, LUA_MASKCOUNT, kBudget);
  world.run.push(L);
  lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
  world.extra.push(L);
  // The server collects only while its Lua runs; so does each program.
  world.host.EnableGC(true);
  // The driver's own failure (the budget, say) is an answer too.
  if (lua_pcall(L, 2, 0, 0) != 0) lua_pop(L, 1);
  world.host.EnableGC(false);
  // Off before the collection: a finalizer's Lua runs outside any pcall.
  lua_sethook(L, nullptr, 0, 0);
  // What the program made and dropped goes before the next one runs, so
  // that each starts on the same heap and a leak stands out from garbage.
  world.host.FullGC();
  // Nor does the next program find the entities this one made.
  for (const veldrin::dm::ObjectId id : EntitiesSince(store, first))
    world.simulation.DestroyEntity(L, id);
  if (lua_gettop(L) != top) fuzz::Fault("a call left the Lua stack unbalanced");
  return 0;
}
