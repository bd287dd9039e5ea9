// The component classes from Lua. Goals: 10^6 calls of item:get_stacks()
// and of sensor:set_cube(c) within 2.5x of raw C functions on plain
// userdata holding the same weak references; a walk of each_contents over
// 10^3 entries whose body removes every tenth entry it is handed within
// 1.5x per step of the same walk without changes; JSON to Lua of 10^5
// strings with the address converter of a store installed within 1.2x of
// the plain conversion. The ratios go to standard error after the
// library's output.
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "csg/cube.h"
#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "lib/json/node.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/dynload_lua.h"
#include "lib/lua/luabind.h"
#include "lib/lua/om/json_to_lua.h"
#include "lib/lua/om/lua_om.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/item.h"
#include "om/components/register_object_types.h"
#include "om/components/sensor.h"
#include "om/components/sensor_list.h"
#include "om/entity.h"
#include "support/run_benchmarks.h"

namespace {

using veldrin::om::Entity;
using veldrin::om::Item;
using veldrin::om::Sensor;

// One benchmark iteration is this many calls made inside a single Lua loop, so the cost of
// entering run from C is spread over a million calls.
constexpr int kCalls = 1000000;
constexpr int kContents = 1000;
constexpr int kStrings = 100000;

// Registry names of the metatables for the raw userdata. MakeRawType, PushRaw and Check have to be
// given the same name for the same C++ type, because the cast in Check relies on the name alone.
const char* const kRawItem = "bench.raw_item";
const char* const kRawSensor = "bench.raw_sensor";
const char* const kRawCube = "bench.raw_cube";

// luaL_checkudata raises a Lua error unless the argument carries the metatable registered under
// this name, so the cast is reached only for userdata tagged with it.
template <typename T>
T* Check(lua_State* L, int index, const char* type) {
  return static_cast<T*>(luaL_checkudata(L, index, type));
}

// Serves as __gc. Lua frees the userdata block itself, so only the destructor runs here; for a
// weak_ptr that releases its share of the control block.
template <typename T>
int Collect(lua_State* L) {
  static_cast<T*>(lua_touserdata(L, 1))->~T();
  return 0;
}

// Leaves the new userdata on top of the stack. The value is constructed before the metatable is
// attached, so __gc can never run on raw memory. MakeRawType must have registered the type first,
// or the userdata ends up with no metatable.
template <typename T>
void PushRaw(lua_State* L, const char* type, T value) {
  new (lua_newuserdata(L, sizeof(T))) T(std::move(value));
  luaL_getmetatable(L, type);
  lua_setmetatable(L, -2);
}

int RawGetStacks(lua_State* L) {
  const std::shared_ptr<Item> item = Check<std::weak_ptr<Item>>(L, 1, kRawItem)->lock();
  if (!item) return luaL_error(L, "expired item");
  lua_pushinteger(L, item->GetStacks());
  return 1;
}

// Pushes its first argument back as the result, so a call yields the sensor itself.
int RawSetCube(lua_State* L) {
  const std::shared_ptr<Sensor> sensor = Check<std::weak_ptr<Sensor>>(L, 1, kRawSensor)->lock();
  if (!sensor) return luaL_error(L, "expired sensor");
  sensor->SetCube(*Check<veldrin::csg::Cube3i>(L, 2, kRawCube));
  lua_pushvalue(L, 1);
  return 1;
}

// Builds a cube around the origin whose upper corner is one further out: r = 4 gives (-4, -4, -4)
// to (5, 5, 5), the same corners BM_LuaSetCube passes.
int RawCube(lua_State* L) {
  const int r = static_cast<int>(luaL_checkinteger(L, 1));
  PushRaw(L, kRawCube,
          veldrin::csg::Cube3i(veldrin::csg::Point3i(-r, -r, -r),
                               veldrin::csg::Point3i(r + 1, r + 1, r + 1), 0));
  return 1;
}

// A null method makes a type without __index, which is enough for the cube since it is only passed
// as an argument.
template <typename T>
void MakeRawType(lua_State* L, const char* type, const char* method, lua_CFunction function) {
  luaL_newmetatable(L, type);
  lua_pushcfunction(L, &Collect<T>);
  lua_setfield(L, -2, "__gc");
  if (method) {
    lua_newtable(L);
    lua_pushcfunction(L, function);
    lua_setfield(L, -2, method);
    // The method table is on top and the metatable below it. This pops the former into the latter,
    // leaving just the metatable for the final pop.
    lua_setfield(L, -2, "__index");
  }
  lua_pop(L, 1);
}

// Both TheWorld and BM_JsonToLuaPlain call this, since a filter may run either one alone; the
// static makes the load happen once. The callback answers each query with its fallback value.
void LoadRuntime() {
  static const bool loaded = [] {
    veldrin::lua::detail::LoadLuaRuntime([](const char*, bool fallback) { return fallback; });
    return true;
  }();
  (void)loaded;
}

void RunChunk(lua_State* L, const std::string& code) {
  if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    // lua_tostring gives null when the error value is neither a string nor a number, hence the
    // substitute text.
    const char* text = lua_tostring(L, -1);
    throw std::runtime_error(text ? text : "lua failed");
  }
}

void CallRun(lua_State* L) {
  lua_getglobal(L, "run");
  if (lua_pcall(L, 0, 0, 0) != 0) throw std::runtime_error(lua_tostring(L, -1));
}

// The server's host and store with an entity whose item and sensor Lua
// holds both ways, and a sensor full of live entities.
struct World {
  // The host is never deleted, and L is borrowed from it.
  veldrin::lua::ScriptHost* host = nullptr;
  lua_State* L = nullptr;
  std::unique_ptr<veldrin::dm::Store> store;
  std::shared_ptr<Entity> entity;
  std::shared_ptr<Sensor> sensor;
  // Shared ownership here keeps the entities alive between walks, so RunWalk can fetch a dropped
  // one by its id and add it back.
  std::vector<std::shared_ptr<Entity>> contents;
  // Ids removed during the current walk; RunWalk puts them back and clears the list.
  std::vector<int> dropped;
};

// Declared early because Drop needs the world while the world's construction registers Drop.
World& TheWorld();

// The entry the walk has just handed over leaves the sensor.
int Drop(lua_State* L) {
  World& world = TheWorld();
  const int id = static_cast<int>(luaL_checkinteger(L, 1));
  world.sensor->GetContents().Remove(id);
  world.dropped.push_back(id);
  return 0;
}

// Built on first use and shared by the cases that need a store, so changes to its Lua globals or
// its sensor carry over from one case to the next.
World& TheWorld() {
  static World* made = [] {
    LoadRuntime();
    auto* world = new World;
    world->host = new veldrin::lua::ScriptHost("server");
    world->L = world->host->GetInterpreter();
    lua_State* L = world->L;
    world->store = std::make_unique<veldrin::dm::Store>(1, "game");
    world->store->SetInterpreter(world->host->GetCallbackThread());
    world->store->AddTracer(std::make_shared<veldrin::dm::TracerSync>("sync"), 4);
    world->store->AddTracer(std::make_shared<veldrin::dm::TracerBuffered>("lua", *world->store), 5);
    veldrin::om::RegisterObjectTypes(*world->store);
    veldrin::lua::csg::Open(L);
    veldrin::lua::math::Open(L);
    veldrin::lua::dm::Open(L);
    veldrin::lua::om::Open(L);
    world->entity = world->store->AllocObject<Entity>();
    const auto item = world->entity->AddComponent<Item>();
    const auto list = world->entity->AddComponent<veldrin::om::SensorList>();
    world->sensor = list->AddSensor("sight", 4).lock();
    for (int i = 0; i < kContents; ++i) {
      world->contents.push_back(world->store->AllocObject<Entity>());
      world->sensor->GetContents().Add(world->contents.back()->GetObjectId(),
                                       world->contents.back());
    }
    // The raw types are registered before the PushRaw calls below, which look their metatables up
    // by name.
    MakeRawType<std::weak_ptr<Item>>(L, kRawItem, "get_stacks", &RawGetStacks);
    MakeRawType<std::weak_ptr<Sensor>>(L, kRawSensor, "set_cube", &RawSetCube);
    MakeRawType<veldrin::csg::Cube3i>(L, kRawCube, nullptr, nullptr);
    lua_register(L, "raw_cube", &RawCube);
    lua_register(L, "drop", &Drop);
    luabind::globals(L)["item"] = world->host->CastObjectToLua(item);
    luabind::globals(L)["sensor"] = luabind::object(L, std::weak_ptr<Sensor>(world->sensor));
    // The raw globals refer to the same item and sensor as the luabind ones, so both sides of a
    // pairing end in the same C++ objects.
    PushRaw(L, kRawItem, std::weak_ptr<Item>(item));
    lua_setglobal(L, "raw_item");
    PushRaw(L, kRawSensor, std::weak_ptr<Sensor>(world->sensor));
    lua_setglobal(L, "raw_sensor");
    return world;
  }();
  return *made;
}

// Compiling the chunk stays outside the timed loop. The calls argument must equal the number of
// calls body makes, as it only feeds the items count.
void RunCalls(benchmark::State& state, const std::string& body, int calls) {
  lua_State* L = TheWorld().L;
  RunChunk(L, "function run() " + body + " end");
  for (auto _ : state) CallRun(L);
  state.SetItemsProcessed(state.iterations() * calls);
}

// Opens a for loop that the body has to close with its own end; RunCalls adds the one closing the
// function.
const std::string kLoop = "for i = 1, " + std::to_string(kCalls) + " do ";

void BM_LuaGetStacks(benchmark::State& state) {
  // Copying the global into a local keeps a global lookup out of each pass.
  RunCalls(state, "local item = item " + kLoop + "local n = item:get_stacks() end", kCalls);
}
BENCHMARK(BM_LuaGetStacks)->Unit(benchmark::kMillisecond);

void BM_RawGetStacks(benchmark::State& state) {
  RunCalls(state, "local item = raw_item " + kLoop + "local n = item:get_stacks() end", kCalls);
}
BENCHMARK(BM_RawGetStacks)->Unit(benchmark::kMillisecond);

void BM_LuaSetCube(benchmark::State& state) {
  // The cube is built once ahead of the loop, so its construction is not part of the per-call
  // cost.
  RunCalls(state,
           "local s, c = sensor, _veldrin.csg.Cube3i(_veldrin.csg.Point3i(-4, -4, -4), "
           "_veldrin.csg.Point3i(5, 5, 5), 0) " +
               kLoop + "s:set_cube(c) end",
           kCalls);
}
BENCHMARK(BM_LuaSetCube)->Unit(benchmark::kMillisecond);

void BM_RawSetCube(benchmark::State& state) {
  RunCalls(state, "local s, c = raw_sensor, raw_cube(4) " + kLoop + "s:set_cube(c) end", kCalls);
}
BENCHMARK(BM_RawSetCube)->Unit(benchmark::kMillisecond);

// Items processed are the steps the walk took: a walk that ended early
// would show as a lower count, not as a faster one.
void RunWalk(benchmark::State& state, bool changing) {
  World& world = TheWorld();
  lua_State* L = world.L;
  // steps is a global so that C can read it after the call. With 1000 entries all visited, the
  // changing walk drops at steps 10, 20 and so on to 1000, which is 100 removals.
  RunChunk(L, std::string("function run() steps = 0 "
                          "for id, entity in sensor:each_contents() do steps = steps + 1 ") +
                  (changing ? "if steps % 10 == 0 then drop(id) end " : "") + "end end");
  int64_t steps = 0;
  for (auto _ : state) {
    CallRun(L);
    state.PauseTiming();
    lua_getglobal(L, "steps");
    steps += lua_tointeger(L, -1);
    lua_pop(L, 1);
    // Every walk must start from the full sensor, so the dropped entries return while the clock is
    // stopped; otherwise later walks would get shorter.
    for (int id : world.dropped) {
      world.sensor->GetContents().Add(id, world.store->FetchObject<Entity>(id));
    }
    world.dropped.clear();
    state.ResumeTiming();
  }
  // Comes to 1000 when each walk visits every entry.
  state.counters["steps_per_walk"] = static_cast<double>(steps) / state.iterations();
  state.SetItemsProcessed(steps);
}

void BM_LuaEachContentsChanging(benchmark::State& state) { RunWalk(state, true); }
BENCHMARK(BM_LuaEachContentsChanging)->Unit(benchmark::kMicrosecond);

void BM_LuaEachContents(benchmark::State& state) { RunWalk(state, false); }
BENCHMARK(BM_LuaEachContents)->Unit(benchmark::kMicrosecond);

veldrin::json::Node Strings() {
  veldrin::json::Node strings(veldrin::json::JSON_ARRAY);
  for (int i = 0; i < kStrings; ++i) strings.Add("unit " + std::to_string(i));
  return strings;
}

void RunJson(benchmark::State& state, veldrin::lua::ScriptHost& host) {
  // Built once and shared by both JSON cases, so they convert identical input.
  static const veldrin::json::Node strings = Strings();
  for (auto _ : state) {
    luabind::object converted = host.JsonToLua(strings);
    benchmark::DoNotOptimize(converted);
    state.PauseTiming();
    // The reference has to go before the collection, or the converted table would survive it.
    // Collecting off the clock keeps one iteration's garbage from being charged to the next.
    converted = luabind::object();
    lua_gc(host.GetInterpreter(), LUA_GCCOLLECT, 0);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kStrings);
}

void BM_JsonToLuaWithAddresses(benchmark::State& state) {
  World& world = TheWorld();
  // The library may call this function several times while settling on an iteration count; the
  // static installs the converter only once.
  static const bool installed = [&world] {
    veldrin::lua::dm::InstallJsonToLua(world.L, *world.store);
    return true;
  }();
  (void)installed;
  RunJson(state, *world.host);
}
BENCHMARK(BM_JsonToLuaWithAddresses)->Unit(benchmark::kMillisecond);

void BM_JsonToLuaPlain(benchmark::State& state) {
  LoadRuntime();
  // A separate host with its own interpreter, so the converter installed in the world's state
  // plays no part here, whichever case runs first.
  static veldrin::lua::ScriptHost* plain = new veldrin::lua::ScriptHost("client");
  RunJson(state, *plain);
}
BENCHMARK(BM_JsonToLuaPlain)->Unit(benchmark::kMillisecond);

// Each row holds a case, its baseline and the goal for their ratio. The strings repeat the
// registered function names, so renaming a benchmark means changing its row too.
const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_LuaGetStacks", "BM_RawGetStacks", 2.5},
    {"BM_LuaSetCube", "BM_RawSetCube", 2.5},
    {"BM_LuaEachContentsChanging", "BM_LuaEachContents", 1.5},
    {"BM_JsonToLuaWithAddresses", "BM_JsonToLuaPlain", 1.2},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
