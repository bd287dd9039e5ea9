// Terrain: the two file names, the traces of its eight fields, and the
// members that add tiles, answer bounds and surface points and hand out
// the tiled views.
#include <memory>
#include <string>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "lib/lua/om/container_fields.h"
#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "lib/lua/om/tiled_region_binding.h"
#include "om/components/terrain.h"
#include "om/terrain_ring_tesselator.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::om::Terrain", veldrin::om::Terrain)

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::Terrain;
using TerrainRef = std::weak_ptr<Terrain>;

// The field rows of Terrain::Fields().
constexpr size_t kBlockTypesConfigFile = 0;
constexpr size_t kBounds = 1;
constexpr size_t kDeltaRegion = 2;
// This row and rows 4 and 6 are maps and take AddMapTrace; the other five take AddBoxedTrace. A
// row moved in Terrain::Fields() has to move here too, since the number alone picks the field.
constexpr size_t kInteriorTiles = 3;
constexpr size_t kMinedRegionTiles = 4;
constexpr size_t kRingTesselatorConfigFile = 5;
constexpr size_t kTiles = 6;
constexpr size_t kWaterTightRegionDelta = 7;

// Locks the reference for one call. The shared pointer returned keeps the terrain alive while the
// caller works on it. An expired reference throws with a text built from the class name and the
// member, so each caller passes its own Lua name.
std::shared_ptr<Terrain> LockTerrain(const TerrainRef& ref, const char* member) {
  const std::shared_ptr<Terrain> terrain = ref.lock();
  if (!terrain) throw std::invalid_argument(ReferenceError(Terrain::kClassName, member));
  return terrain;
}

// Answers with the Lua value it was called on: scripts add tiles in long
// loops, and a new value per call would be garbage at once.
luabind::object AddTile(const luabind::object& self, const csg::Region3& region) {
  const std::shared_ptr<Terrain> terrain =
      LockTerrain(luabind::object_cast<TerrainRef>(self), "add_tile");
  // Checked before the terrain is touched, so a region that the check throws on adds nothing.
  CheckScriptRegion(region, "add_tile");
  terrain->AddTile(region);
  return self;
}
csg::Cube3 GetBounds(TerrainRef ref) { return LockTerrain(ref, "get_bounds")->GetBounds(); }
std::shared_ptr<::veldrin::om::Region3BoxedTiled> GetInteriorTiles(TerrainRef ref) {
  return LockTerrain(ref, "get_interior_tiles")->GetInteriorTiles();
}
std::shared_ptr<::veldrin::om::Region3BoxedTiled> GetMinedRegion(TerrainRef ref) {
  return LockTerrain(ref, "get_mined_region")->GetMinedRegion();
}
csg::Point3 GetPointOnTerrain(TerrainRef ref, const csg::Point3& point) {
  // The lock comes first: with an expired reference and a bad point, the script hears about the
  // reference.
  const std::shared_ptr<Terrain> terrain = LockTerrain(ref, "get_point_on_terrain");
  CheckScriptPoint(point, "get_point_on_terrain");
  return terrain->GetPointOnTerrain(point);
}
std::shared_ptr<::veldrin::om::TerrainRingTesselator> GetTerrainRingTesselator(TerrainRef ref) {
  return LockTerrain(ref, "get_terrain_ring_tesselator")->GetTerrainRingTesselator();
}
std::shared_ptr<::veldrin::om::Region3BoxedTiled> GetTiles(TerrainRef ref) {
  return LockTerrain(ref, "get_tiles")->GetTiles();
}
std::shared_ptr<::veldrin::om::Region3Tiled> GetWaterTightRegion(TerrainRef ref) {
  return LockTerrain(ref, "get_water_tight_region")->GetWaterTightRegion();
}
bool IsEmpty(TerrainRef ref) { return LockTerrain(ref, "is_empty")->IsEmpty(); }
// Returns the weak reference for chaining, which becomes a new Lua value; add_tile hands back the
// value it was called on.
TerrainRef SetGenerationFile(TerrainRef ref, const std::string& path) {
  LockTerrain(ref, "set_generation_file")->SetGenerationFile(path);
  return ref;
}

template <size_t I, typename Class>
void AddBoxedTrace(Class& bound) {
  const std::string name = std::string("trace_") + std::get<I>(Terrain::Fields()).name;
  bound.def(ClassName(name), &detail::TraceField<Terrain, I>)
      .def(ClassName(name), &detail::TraceFieldAsync<Terrain, I>);
}
// The same pair for a field that is a map, which needs the map trace functions in place of the
// boxed ones.
template <size_t I, typename Class>
void AddMapTrace(Class& bound) {
  const std::string name = std::string("trace_") + std::get<I>(Terrain::Fields()).name;
  bound.def(ClassName(name), &detail::TraceMap<Terrain, I>)
      .def(ClassName(name), &detail::TraceMapAsync<Terrain, I>);
}

}  // namespace

template <>
luabind::scope RegisterLuaType<Terrain>(lua_State* L) {
  auto bound = RegisterObjectClass<Terrain, ObjectForm::kComponent>(L, "Terrain");
  // The fields are not offered alike: the block types file can be read and set, the ring
  // tesselator file only read, and the other six rows get traces but no generated getter or
  // setter.
  bound.def("load_from_json", &detail::LoadFromJson<Terrain>)
      .def("save_to_json", &detail::SaveToJson<Terrain>)
      .def("get_block_types_config_file", &detail::GetField<Terrain, kBlockTypesConfigFile>)
      .def("set_block_types_config_file", &detail::SetField<Terrain, kBlockTypesConfigFile>)
      .def("get_ring_tesselator_config_file",
           &detail::GetField<Terrain, kRingTesselatorConfigFile>);
  // One call per field row, 0 to 7. The row is a template argument and must be a constant, so a
  // plain loop could not walk them.
  AddBoxedTrace<kBlockTypesConfigFile>(bound);
  AddBoxedTrace<kBounds>(bound);
  AddBoxedTrace<kDeltaRegion>(bound);
  AddMapTrace<kInteriorTiles>(bound);
  AddMapTrace<kMinedRegionTiles>(bound);
  AddBoxedTrace<kRingTesselatorConfigFile>(bound);
  AddMapTrace<kTiles>(bound);
  AddBoxedTrace<kWaterTightRegionDelta>(bound);
  bound.def("add_tile", &AddTile)
      .def("get_bounds", &GetBounds)
      .def("get_interior_tiles", &GetInteriorTiles)
      .def("get_mined_region", &GetMinedRegion)
      .def("get_point_on_terrain", &GetPointOnTerrain)
      .def("get_terrain_ring_tesselator", &GetTerrainRingTesselator)
      .def("get_tiles", &GetTiles)
      .def("get_water_tight_region", &GetWaterTightRegion)
      .def("is_empty", &IsEmpty)
      .def("set_generation_file", &SetGenerationFile);
  return std::move(bound);
}

}  // namespace veldrin::lua::om
