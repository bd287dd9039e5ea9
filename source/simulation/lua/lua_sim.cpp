/*
 * Builds the `_veldrin.sim` module and implements its general functions: entities, saves,
 * movement, topology and region dumps. Open registers these together with the bindings of the
 * sibling files, then stores the simulation's pointer in the Lua registry. A call that needs the
 * simulation finds it there through Sim and goes on to the store, the octree or the topology
 * service. Entities cross to Lua here as weak references and are locked for the length of one
 * call, so an expired one gives nil, false or no action instead of an error.
 */
#include "simulation/lua/lua_sim.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/UUIDGenerator.h>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/path_names.h"
#include "core/version.h"
#include "csg/point.h"
#include "csg/region.h"
#include "csg/util.h"
#include "dm/boxed.h"
#include "dm/store.h"
#include "dm/types/value_type_names.h"
#include "lib/lua/csg_arguments.h"
#include "lib/lua/luabind.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/marshall/lua_maps.h"
#include "om/components/data_store.h"
#include "om/entity.h"
#include "om/entity_lifecycle.h"
#include "om/store_save_state.h"
#include "physics/oct_tree.h"
#include "simulation/jobs/movement_helpers.h"
#include "simulation/jobs/topology.h"
#include "simulation/lua/location_priority_queue.h"
#include "simulation/lua/lua_astar_path_finder.h"
#include "simulation/lua/lua_bfs_path_finder.h"
#include "simulation/lua/lua_bfs_search_entry.h"
#include "simulation/lua/lua_direct_path_finder.h"
#include "simulation/lua/lua_filter_result_cache.h"
#include "simulation/lua/lua_follow_path.h"
#include "simulation/lua/lua_item_path_finder.h"
#include "simulation/lua/lua_job_binding.h"
#include "simulation/lua/lua_path.h"
#include "simulation/lua/lua_spatial_cache.h"
#include "simulation/lua/lua_spatial_cache_query.h"
#include "simulation/lua/tracer_buffered_wrapper.h"
#include "simulation/simulation.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::simulation::Simulation", veldrin::simulation::Simulation)

namespace veldrin::lua::sim {
namespace {

using ::veldrin::om::Entity;
using ::veldrin::simulation::Simulation;
using EntityRef = std::weak_ptr<Entity>;
using SaveState = ::veldrin::dm::StoreSaveState;

constexpr int kProductMinorVersion = 22;
constexpr int kCurrentSaveVersion = 12;
constexpr int kMinSupportedSaveVersion = 10;
// The movement queries log at this level.
constexpr int kMovementLogLevel = 3;

// The simulation given to Open, kept in the registry: a test or tool may
// run a simulation beside the process-wide one, and its scripts must reach
// their own.
constexpr const char* kSimulationKey = "veldrin.sim.simulation";

// The registry entry is missing before Open and holds a null pointer after an Open without a
// simulation; lua_touserdata gives null for both, so both end in the exception. The registry does
// not own the simulation, which must outlive every call made through it.
Simulation& Sim(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kSimulationKey);
  auto* simulation = static_cast<Simulation*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  if (!simulation) throw std::logic_error("no simulation in this interpreter");
  return *simulation;
}
::veldrin::dm::Store& Store(lua_State* L) { return *Sim(L).GetStore(); }

// During shutdown the request is refused before anything is allocated, and the script gets nil.
// Otherwise the local strong pointer holds the entity while InitEntity runs, and Lua receives only
// a weak reference, which does not keep the entity alive.
EntityRef CreateEntity(lua_State* L, const std::string& uri) {
  if (Sim(L).GetScriptHost()->IsShuttingDown()) {
    LOG(om.entity, 0) << "Attempting to create entity " << uri << " on game shutdown";
    return EntityRef();
  }
  std::shared_ptr<Entity> entity = Store(L).AllocObject<Entity>();
  ::veldrin::om::InitEntity(L, entity, uri.c_str());
  return entity;
}

// An address of an object that is no entity answers nil, like a missing one.
EntityRef GetEntity(lua_State* L, const luabind::object& key) {
  // The Lua type decides, not the content: the number 12 is looked up as an object id, the string
  // "12" as an address. A value of another type answers nil.
  switch (luabind::type(key)) {
    case LUA_TNUMBER:
      return Store(L).FetchObject<Entity>(luabind::object_cast<::veldrin::dm::ObjectId>(key));
    case LUA_TSTRING:
      return std::dynamic_pointer_cast<Entity>(Store(L).FetchObjectByAddress(
          luabind::object_cast<std::string>(key), Entity::GetObjectTypeStatic()));
    default:
      return EntityRef();
  }
}

// Callbacks run while the table fills may change the map, so walk a copy.
luabind::object GetAllEntities(lua_State* L) {
  const simulation::GameWorld::EntityMap entities = Sim(L).GetEntityMap();
  luabind::object result = luabind::newtable(L);
  // Weak references again, so a script that holds on to the table does not hold on to the entities
  // in it.
  for (const auto& entry : entities) result[entry.first] = EntityRef(entry.second);
  return result;
}

void DestroyEntity(lua_State* L, const EntityRef& ref) {
  std::shared_ptr<Entity> entity = ref.lock();
  if (!entity) return;
  const ::veldrin::dm::ObjectId id = entity->GetObjectId();
  // Lets go of the strong reference first, so that this call does not keep the entity alive
  // through its own destruction. The id has to be read before that, and is all the simulation
  // needs.
  entity.reset();
  Sim(L).DestroyEntity(L, id);
}

// By the type id: the maps' static type is the generic map's.
template <typename T, ::veldrin::dm::ObjectType Type>
std::shared_ptr<T> Alloc(lua_State* L) {
  // The static cast checks nothing at run time, so T must be the type the store makes for Type.
  // Open fixes the pairs, such as NumberMap with 6; change both halves together.
  return std::static_pointer_cast<T>(Store(L).AllocObject(Type));
}

std::shared_ptr<::veldrin::om::DataStore> CreateDatastore(lua_State* L) {
  std::shared_ptr<::veldrin::om::DataStore> store = Sim(L).CreateDatastore();
  // The new store starts with an empty Lua table as its data, made in the interpreter of the
  // caller.
  store->SetData(luabind::newtable(L));
  return store;
}

std::shared_ptr<SaveState> CreateSaveState() { return std::make_shared<SaveState>(); }

std::shared_ptr<SaveState> SaveObject(lua_State* L, ::veldrin::dm::ObjectId id) {
  auto state = std::make_shared<SaveState>();
  state->Save(Store(L), id);
  return state;
}

void LoadObject(lua_State* L, const std::shared_ptr<SaveState>& state) {
  if (state) state->Load(Store(L));
}

std::string GetProductVersionString() { return core::GetProductVersion(); }
int GetProductMinorVersion() { return kProductMinorVersion; }
int GetCurrentSaveVersion() { return kCurrentSaveVersion; }
int GetMinSupportedSaveVersion() { return kMinSupportedSaveVersion; }
int GetGameTickInterval(lua_State* L) { return Sim(L).GetGameTickInterval(); }
int GameloopTimeRemaining(lua_State* L) { return Sim(L).GetGameLoopTimeRemaining(); }
float GetBaseWalkSpeed(lua_State* L) { return Sim(L).GetBaseWalkSpeed(); }
std::string GenerateUuid() {
  return Poco::UUIDGenerator::defaultGenerator().createOne().toString();
}
void DebugBreak() {}

bool IsValidMove(lua_State* L, const EntityRef& ref, bool reversible, const csg::Point3& from,
                 const csg::Point3& to) {
  std::shared_ptr<Entity> entity = ref.lock();
  // An expired entity can make no move, so the answer is false without asking the octree.
  if (!entity) return false;
  return Sim(L).GetOctTree()->IsValidMove(entity, reversible,
                                          lua::ToClosestIntArgument(from, "is_valid_move"),
                                          lua::ToClosestIntArgument(to, "is_valid_move"));
}

bool IsAdjacentTo(const EntityRef& a, const EntityRef& b) {
  std::shared_ptr<Entity> entity = a.lock();
  std::shared_ptr<Entity> target = b.lock();
  if (!entity || !target) return false;
  return simulation::MovementHelper(kMovementLogLevel).IsAdjacentTo(entity, target);
}

// Two results, so a plain C function.
int GetEntityReach(lua_State* L) {
  // On a wrong argument luaL_checkinteger leaves the function with a Lua error. Nothing with a
  // destructor has been made by then, so nothing is skipped by that jump.
  const int32_t collisionType = static_cast<int32_t>(luaL_checkinteger(L, 1));
  int32_t below = 0;
  int32_t above = 0;
  simulation::MovementHelper(kMovementLogLevel).GetEntityReach(collisionType, below, above);
  // Lua receives results in the order they are pushed: first below, then above.
  lua_pushinteger(L, below);
  lua_pushinteger(L, above);
  return 2;
}

// The values of the table, as object ids; its keys do not matter.
std::vector<int32_t> ObjectIds(const luabind::object& table, const char* function) {
  if (luabind::type(table) != LUA_TTABLE) {
    throw std::invalid_argument(std::string(function) + " needs a table of object ids");
  }
  // Filled completely before either caller reaches the simulation, so a value that object_cast
  // refuses stops the call with no entity handled. Duplicates stay in the list, and an empty table
  // gives an empty one.
  std::vector<int32_t> ids;
  for (luabind::iterator value(table), end; value != end; ++value) {
    ids.push_back(luabind::object_cast<int32_t>(*value));
  }
  return ids;
}

void ReconsiderEntities(lua_State* L, const luabind::object& table) {
  Sim(L).ReconsiderEntities(ObjectIds(table, "reconsider_entities"));
}

void ReappraiseEntities(lua_State* L, const luabind::object& table) {
  Sim(L).ReappraiseEntities(ObjectIds(table, "reappraise_entities"));
}

simulation::TopologyService& Topology(lua_State* L) { return *Sim(L).GetTopologyService(); }
void StartTopology(lua_State* L) { Topology(L).Start(); }
void StopTopology(lua_State* L) { Topology(L).Stop(); }
// The name that the are_connected overloads taking points or regions hand to their argument
// conversions.
constexpr const char* kConnected = "topology.are_connected";

// An expired entity is connected to nothing; the service answers false for
// one without a mob.
bool EntitiesConnected(lua_State* L, const EntityRef& a, const EntityRef& b) {
  std::shared_ptr<Entity> mover = a.lock();
  std::shared_ptr<Entity> target = b.lock();
  return mover && target && Topology(L).AreConnected(mover, target);
}
bool EntityConnectedToPoint(lua_State* L, const EntityRef& a, const csg::Point3& p) {
  std::shared_ptr<Entity> entity = a.lock();
  return entity && Topology(L).AreConnected(entity, lua::ToIntArgument(p, kConnected));
}
bool EntityConnectedToRegion(lua_State* L, const EntityRef& a, const csg::Region3& r) {
  std::shared_ptr<Entity> entity = a.lock();
  return entity && Topology(L).AreConnected(entity, lua::ToIntArgument(r, kConnected));
}
bool PointsConnected(lua_State* L, const csg::Point3& a, const csg::Point3& b) {
  return Topology(L).AreConnected(lua::ToIntArgument(a, kConnected),
                                  lua::ToIntArgument(b, kConnected));
}
bool PointConnectedToRegion(lua_State* L, const csg::Point3& p, const csg::Region3& r) {
  return Topology(L).AreConnected(lua::ToIntArgument(p, kConnected),
                                  lua::ToIntArgument(r, kConnected));
}

// Writes the lowest byte first, whatever the machine's own byte order: 0x01020304 is appended as
// 04 03 02 01.
void AppendInt(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(char((value >> shift) & 0xFF));
}

// 64 MB of voxels: far more than any shape worth looking at.
constexpr int64_t kMaxDumpedVoxels = int64_t(1) << 24;

// A Qubicle model of one matrix, "mat0", file x being engine x. The boxes
// are painted last to first so that the first box holding a voxel wins,
// without asking the region once per voxel.
void DumpRegion(const csg::Region3& region, const std::string& name) {
  if (!core::IsPlainFileName(name)) {
    throw std::invalid_argument("dump_region refuses the name \"" + name +
                                "\": only a plain file name is written");
  }
  const csg::Region3i cells = lua::ToIntArgument(region, "dump_region");
  const csg::Cube3i bounds = cells.GetBounds();
  // In 64 bits, relative to the bounds: a region across the whole int
  // range has extents no int holds, and far more voxels than memory.
  const auto offset = [&](const csg::Point3i& p, int axis) {
    // Clamps at 0, so that no extent or loop start is negative. With a minimum of 5, coordinate 8
    // gives 3 and coordinate 4 gives 0.
    return std::max<int64_t>(int64_t(p.At(axis)) - bounds.min.At(axis), 0);
  };
  const int64_t sx = offset(bounds.max, 0), sy = offset(bounds.max, 1), sz = offset(bounds.max, 2);
  // The order keeps the products within 64 bits. Once each extent is at most 2^24, sx * sy is at
  // most 2^48; once that product is at most 2^24 too, multiplying by sz again stays within 2^48.
  // Bounds of 256 by 256 by 256 hold exactly 16777216 voxels and pass, while 257 by 256 by 256 is
  // refused.
  if (sx > kMaxDumpedVoxels || sy > kMaxDumpedVoxels || sz > kMaxDumpedVoxels ||
      sx * sy > kMaxDumpedVoxels || sx * sy * sz > kMaxDumpedVoxels) {
    throw std::invalid_argument("dump_region refuses a region whose bounds hold more than " +
                                std::to_string(kMaxDumpedVoxels) + " voxels");
  }

  // Starts at 0, the value left in every voxel that no box covers.
  std::vector<uint32_t> voxels(size_t(sx * sy * sz), 0);
  const auto& boxes = cells.GetContents();
  for (auto box = boxes.rbegin(); box != boxes.rend(); ++box) {
    // Keeps the low 24 bits of the tag and sets the top byte: tag 0x123456 becomes 0xFF123456. A
    // box with tag 0 is painted as well, and so blanks whatever the boxes after it in the list had
    // put there.
    const uint32_t value = box->tag == 0 ? 0u : ((uint32_t(box->tag) & 0xFFFFFFu) | 0xFF000000u);
    // A box's maximum is exclusive: with bounds starting at 2, a box from 2 to 4 paints offsets 0
    // and 1. The std::min keeps each index inside the array.
    for (int64_t z = offset(box->min, 2); z < std::min(offset(box->max, 2), sz); ++z) {
      for (int64_t y = offset(box->min, 1); y < std::min(offset(box->max, 1), sy); ++y) {
        for (int64_t x = offset(box->min, 0); x < std::min(offset(box->max, 0), sx); ++x) {
          // x runs fastest, then y, then z. With sx 4 and sy 3, the voxel at x 1, y 2, z 1 has
          // index (1 * 3 + 2) * 4 + 1 = 21. The file takes the voxels in this same order.
          voxels[size_t((z * sy + y) * sx + x)] = value;
        }
      }
    }
  }

  std::string bytes = {1, 1, 0, 0};
  for (uint32_t header : {0u, 0u, 0u, 0u, 1u}) AppendInt(bytes, header);
  // The length of the matrix name written next; the two must change together.
  bytes.push_back(4);
  bytes += "mat0";
  // The casts lose nothing, since each extent has passed the limit of 2^24 above.
  for (int64_t extent : {sx, sy, sz}) AppendInt(bytes, uint32_t(extent));
  for (int i = 0; i < 3; ++i) AppendInt(bytes, 0);
  // Four bytes follow for each voxel, so one reservation covers the whole loop below.
  bytes.reserve(bytes.size() + voxels.size() * 4);
  for (uint32_t value : voxels) AppendInt(bytes, value);
  // The file is touched only here, after the checks that can refuse the name or the region, so a
  // refused dump leaves an existing file as it was.
  core::ReplaceFileContents(name, bytes);
}

std::string SimulationText(const Simulation&) { return "[veldrin simulation]"; }

}  // namespace

// The way in for the sibling bindings, such as the job factory and the path finders' scheduler
// lookup. It throws like Sim when the interpreter has no simulation.
Simulation& GetSimulation(lua_State* L) { return Sim(L); }

// A null simulation is accepted: the functions are registered all the same, and those that need a
// simulation throw when called. The registry entry is written last, so none of them may run before
// Open is through.
void Open(lua_State* L, Simulation* simulation) {
  using luabind::def;
  luabind::class_<Simulation> simulationClass(ClassName("Simulation"));
  AddTypeMembers(simulationClass, &SimulationText);
  // The are_connected overloads share one name, and luabind picks among them by the types of the
  // arguments.
  luabind::module(L, "_veldrin")[luabind::namespace_(
      "sim")[def("create_entity", &CreateEntity), def("get_entity", &GetEntity),
             def("get_all_entities", &GetAllEntities), def("destroy_entity", &DestroyEntity),
             def("alloc_number_map", &Alloc<::veldrin::dm::NumberMap, 6>),
             def("alloc_string_map", &Alloc<::veldrin::dm::StringMap, 7>),
             def("alloc_point2_map", &Alloc<::veldrin::dm::Point2Map, 8>),
             def("alloc_point3_map", &Alloc<::veldrin::dm::Point3Map, 9>),
             def("alloc_region2", &Alloc<::veldrin::dm::Region2Box, 1025>),
             def("alloc_region3", &Alloc<::veldrin::dm::Region3Box, 1026>),
             def("create_datastore", &CreateDatastore), def("create_save_state", &CreateSaveState),
             def("save_object", &SaveObject), def("load_object", &LoadObject),
             def("get_product_version_string", &GetProductVersionString),
             def("get_product_minor_version", &GetProductMinorVersion),
             def("get_current_save_version", &GetCurrentSaveVersion),
             def("get_min_supported_save_version", &GetMinSupportedSaveVersion),
             def("get_game_tick_interval", &GetGameTickInterval),
             def("gameloop_time_remaining", &GameloopTimeRemaining),
             def("get_base_walk_speed", &GetBaseWalkSpeed), def("generate_uuid", &GenerateUuid),
             def("debug_break", &DebugBreak), def("is_valid_move", &IsValidMove),
             def("is_adjacent_to", &IsAdjacentTo), def("dump_region", &DumpRegion),
             luabind::namespace_(
                 "topology")[def("start", &StartTopology), def("stop", &StopTopology),
                             def("are_connected", &EntitiesConnected),
                             def("are_connected", &EntityConnectedToPoint),
                             def("are_connected", &EntityConnectedToRegion),
                             def("are_connected", &PointsConnected),
                             def("are_connected", &PointConnectedToRegion)],
             std::move(simulationClass), RegisterPath(), RegisterFollowPath(),
             RegisterAStarPathFinder(), RegisterBfsPathFinder(), RegisterBfsSearchEntry(),
             RegisterDirectPathFinder(), RegisterItemPathFinder(), RegisterSpatialCache(),
             RegisterSpatialCacheQuery(), RegisterFilterResultCache()]];
  // Adds to the `_veldrin.sim` made above: luabind reuses a module or namespace table that already
  // exists, so the earlier entries stay.
  luabind::module(
      L,
      "_veldrin")[luabind::namespace_("sim")[def("reconsider_entities", &ReconsiderEntities),
                                             def("reappraise_entities", &ReappraiseEntities),
                                             LuaJobScope(), TracerScope(), LocationQueueScope()]];

  // Looked up only now, because the table exists once the registrations above have run.
  luabind::object sim = luabind::globals(L)["_veldrin"]["sim"];
  lua_pushcfunction(L, &GetEntityReach);
  // The luabind object takes its own reference to the function, so the stack slot can be popped
  // afterwards.
  sim["get_entity_reach"] = luabind::object(luabind::from_stack(L, -1));
  lua_pop(L, 1);

  // A light userdata is a bare pointer: Lua neither owns nor collects the simulation, and a null
  // pointer can be stored as well.
  lua_pushlightuserdata(L, simulation);
  lua_setfield(L, LUA_REGISTRYINDEX, kSimulationKey);
  if (simulation) {
    luabind::globals(L)["_sim"] = simulation;
  } else {
    // Sets `_sim` to nil, also where an earlier Open on this state had given it a simulation.
    luabind::globals(L)["_sim"] = luabind::object();
  }
}

}  // namespace veldrin::lua::sim
