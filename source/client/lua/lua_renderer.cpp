/*
 * Fills `_veldrin.renderer` with functions for terrain, screen, sky, region display and
 * performance, and puts the node, matrix, camera, light and material classes at the top level.
 * Calls reach their target in two ways. Terrain and region functions start from the client parts
 * tied to the Lua state, while screen, sky and uniform functions ask the engine instance for its
 * renderer. A missing renderer makes setters do nothing and size or count queries return 0; a
 * missing terrain is an error except where a function asks for it quietly or catches it. Nothing
 * found on the way is cached, so each call sees the current state.
 */
#include "client/lua/lua_renderer.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "client/core/game_stores.h"
#include "client/lua/client_parts.h"
#include "client/lua/lua_camera.h"
#include "client/lua/lua_cubemitter.h"
#include "client/lua/lua_matrix4.h"
#include "client/lua/lua_render_nodes.h"
#include "client/lua/lua_scene_casts.h"
#include "client/renderer/region_display.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_host.h"
#include "client/renderer/render_terrain.h"
#include "csg/color.h"
#include "csg/util.h"
#include "dm/store.h"
#include "dm/types/value_type_names.h"
#include "game_engine/camera.h"
#include "game_engine/game_engine.h"
#include "game_engine/render_node.h"
#include "game_engine/renderer.h"
#include "game_engine/scene.h"
#include "lib/lua/csg_arguments.h"
#include "lib/lua/luabind.h"
#include "om/entity.h"

namespace veldrin::lua::client {
namespace {

using ::veldrin::client::ClientParts;
using ::veldrin::client::RenderTerrain;

// The terrain renderer of the "game" store's root. A missing step throws
// its logic_error, or gives null when `quiet`.
RenderTerrain* FindTerrain(lua_State* L, bool quiet) {
  // The client parts are held weakly by the lookup and locked for this call. If they are gone,
  // store and root become null too, and the caller gets the same error as for a missing root
  // entity.
  const std::shared_ptr<const ClientParts> parts = FindClientParts(L).lock();
  dm::Store* store = parts ? parts->stores.GetStore() : nullptr;
  // The root entity is the object with id 1 in the store.
  const auto root = store ? store->FetchObject<om::Entity>(1) : nullptr;
  if (!root) {
    if (quiet) return nullptr;
    throw std::logic_error("root entity does not exist yet.");
  }
  // parts needs no test here: a root was found, and that takes a store, which takes parts.
  const auto renderEntity = parts->renderHost.GetRenderEntity(root);
  if (!renderEntity) {
    if (quiet) return nullptr;
    throw std::logic_error("render entity for root not yet created");
  }
  // A dynamic_cast of null gives null, so a missing component and one of another class end in the
  // same test below. The result is a raw pointer without ownership; use it within the call and do
  // not keep it.
  auto* terrain = dynamic_cast<RenderTerrain*>(
      renderEntity->GetComponentRenderer(core::StaticString("terrain")).get());
  if (!terrain && !quiet) throw std::logic_error("terrain rendering component not yet created");
  return terrain;
}

// The dereference relies on passing false: in that mode FindTerrain throws instead of returning
// null.
RenderTerrain& Terrain(lua_State* L) { return *FindTerrain(L, false); }

void SetGlobalUniform(const std::string& name, float value) {
  if (game_engine::Renderer* renderer = FacadeRenderer()) {
    renderer->SetGlobalUniform(name.c_str(), value);
  }
}

void DrawGridlines(bool on) { SetGlobalUniform("gridActive", on ? 1.0f : 0.0f); }

// Gives an empty pointer when there is no engine or no scene of that name, so callers have to
// expect one.
std::shared_ptr<game_engine::RenderNode> GetRootNode(const std::string& sceneName) {
  game_engine::GameEngine* engine = game_engine::GameEngine::FindInstance();
  const auto scene = engine ? engine->GetScene(sceneName.c_str()) : nullptr;
  return scene ? scene->GetRootNode() : nullptr;
}

// The quiet lookup lets scripts ask before the terrain exists, at a time when the other terrain
// functions would throw.
bool RenderTerrainIsAvailable(lua_State* L) { return FindTerrain(L, true) != nullptr; }
bool HasColorMap(lua_State* L) { return Terrain(L).HasColorMap(); }
csg::Color4 GetColor(lua_State* L, int tag) { return Terrain(L).GetColor(tag); }
void MarkDirty(lua_State* L, const csg::Point3& point) {
  Terrain(L).MarkDirty(ToIntArgument(point, "mark_dirty"));
}

void MarkDirtyIndex(lua_State* L, const csg::Point3& index) {
  RenderTerrain& terrain = Terrain(L);
  // Made integer before the multiplication, so the point passed on is a whole multiple of the tile
  // size on each axis. With tiles of 16 by 5 by 16, the index (2, 1, -1) gives the point (32, 5,
  // -16).
  const csg::Point3i tile = ToIntArgument(index, "mark_dirty_index");
  const csg::Point3i& size = terrain.GetTileSize();
  terrain.MarkDirty(csg::Point3i(tile.x * size.x, tile.y * size.y, tile.z * size.z));
}

void SetClipHeight(lua_State* L, int height) { Terrain(L).SetClipHeight(height); }

void AddTerrainCut(lua_State* L, const std::shared_ptr<dm::Region3Box>& region) {
  // Looked up before the region is tested, so a missing terrain is reported first when both are
  // wrong.
  RenderTerrain& terrain = Terrain(L);
  if (!region) throw std::invalid_argument("add_terrain_cut needs a region, not nil");
  // The result is dropped: the call stands here to check the region's coordinates before the
  // terrain gets the box. AddCut then receives the script's own shared box, not the converted
  // region.
  ToIntArgument(region->Get(), "add_terrain_cut");
  terrain.AddCut(region);
}

void RemoveTerrainCut(lua_State* L, const std::shared_ptr<dm::Region3Box>& region) {
  // luabind hands nil over as a null region.
  if (!region) throw std::invalid_argument("remove_terrain_cut needs a region, not nil");
  // The nil test stands before this block, so a nil region is still an error for the script.
  // Inside, a failed terrain lookup and a std::exception from RemoveCut are both swallowed.
  try {
    Terrain(L).RemoveCut(region);
  } catch (const std::exception&) {
    // Scripts take their cuts away during teardown, when the terrain may be
    // gone already.
  }
}

std::shared_ptr<RenderTerrain::XrayTiles> GetXrayTiles(lua_State* L) {
  return Terrain(L).GetXrayTiles();
}
void EnableXrayMode(lua_State* L, bool on) { Terrain(L).EnableXrayMode(on); }
void EnablePerfLogging(bool on) {
  if (game_engine::Renderer* renderer = FacadeRenderer()) renderer->EnablePerfLogging(on);
}

std::shared_ptr<game_engine::Camera> GetCamera() {
  game_engine::Renderer* renderer = FacadeRenderer();
  return renderer ? renderer->GetCamera() : nullptr;
}

// Gives 0 without a renderer, as GetHeight does, so a script that divides by the screen size has
// to test for it.
int GetWidth() {
  game_engine::Renderer* renderer = FacadeRenderer();
  return renderer ? renderer->GetScreenSize().x : 0;
}

int GetHeight() {
  game_engine::Renderer* renderer = FacadeRenderer();
  return renderer ? renderer->GetScreenSize().y : 0;
}

void SetSkyColors(const csg::Point3& start, const csg::Point3& end) {
  if (game_engine::Renderer* renderer = FacadeRenderer()) renderer->SetSkyColors(start, end);
}

void SetStarfieldBrightness(float brightness) {
  if (game_engine::Renderer* renderer = FacadeRenderer()) {
    renderer->SetStarfieldBrightness(brightness);
  }
}

::veldrin::client::RegionDisplay* Regions(lua_State* L) {
  // The lock lasts for this lookup only, and the returned pointer owns nothing. It is null when
  // the parts are gone or have no region display, so callers test it.
  const std::shared_ptr<const ClientParts> parts = FindClientParts(L).lock();
  return parts ? parts->regions() : nullptr;
}

bool SetExploredRegion(lua_State* L, const std::string& address) {
  ::veldrin::client::RegionDisplay* regions = Regions(L);
  // False can mean that there is no region display or that the display itself returned false; the
  // script cannot tell the two apart.
  return regions && regions->RenderExploredRegion(address);
}

bool SetVisibleRegion(lua_State* L, const std::string& address) {
  ::veldrin::client::RegionDisplay* regions = Regions(L);
  return regions && regions->RenderVisibleRegion(address);
}

int GetTriCount() {
  game_engine::Renderer* renderer = FacadeRenderer();
  return renderer ? renderer->GetTriangleCount() : 0;
}

}  // namespace

// Null when there is no engine or the engine has no renderer. The pointer owns nothing, so fetch
// it again for each call instead of storing it.
game_engine::Renderer* FacadeRenderer() {
  game_engine::GameEngine* engine = game_engine::GameEngine::FindInstance();
  return engine ? engine->GetRenderer().get() : nullptr;
}

void OpenRenderer(lua_State* L) {
  using luabind::def;
  using luabind::namespace_;
  // Nested namespaces become nested tables, so a script calls
  // `_veldrin.renderer.screen.get_width()`.
  luabind::module(L, "_veldrin")[namespace_(
      "renderer")[def("set_global_uniform", &SetGlobalUniform),
                  def("draw_gridlines", &DrawGridlines), def("get_root_node", &GetRootNode),
                  def("render_terrain_is_available", &RenderTerrainIsAvailable),
                  def("has_color_map", &HasColorMap), def("get_color", &GetColor),
                  def("mark_dirty", &MarkDirty), def("mark_dirty_index", &MarkDirtyIndex),
                  def("set_clip_height", &SetClipHeight), def("add_terrain_cut", &AddTerrainCut),
                  def("remove_terrain_cut", &RemoveTerrainCut),
                  def("get_xray_tiles", &GetXrayTiles), def("enable_xray_mode", &EnableXrayMode),
                  def("enable_perf_logging", &EnablePerfLogging), def("get_camera", &GetCamera),
                  CubemitterClasses(), SceneCasts(),
                  namespace_("screen")[def("get_width", &GetWidth), def("get_height", &GetHeight)],
                  namespace_("sky")[def("set_sky_colors", &SetSkyColors),
                                    def("set_starfield_brightness", &SetStarfieldBrightness)],
                  namespace_("visibility")[def("set_explored_region", &SetExploredRegion),
                                           def("set_visible_region", &SetVisibleRegion)],
                  namespace_("perf")[def("get_tri_count", &GetTriCount)]]];
  // A module without a name registers into the global table, so scripts reach these classes
  // without a prefix.
  luabind::module(L)[RenderNodeClasses(), Matrix4Class(), CameraLightMaterialClasses()];
  // Has to follow the registration above, because luabind can turn a node into a Lua value only
  // once its class is known. The node is fetched once, here, so the "default" scene must exist by
  // now for the global to hold it.
  luabind::globals(L)["RenderRootNode"] = GetRootNode("default");
}

}  // namespace veldrin::lua::client
