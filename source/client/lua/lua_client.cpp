/*
 * Fills the Lua table _veldrin.client with functions for entities, render entities, selection,
 * highlights, data stores and images. Apart from get_player_id, a function here starts from the
 * parts registered for its Lua state, takes the store, UI or game part it needs and hands the work
 * on. Parts are looked up afresh at each call because they come and go with the client and its
 * games; a missing one mostly raises a std::logic_error that names the Lua function. Entities
 * reach scripts as weak references, so a script holding one does not keep it alive.
 */
#include "client/lua/lua_client.h"

// First: the client's headers include luabind's, which must see the
// engine's smart-pointer support before their templates.
#include "client/core/process_services.h"
#include "lib/lua/luabind.h"  // NOLINT(build/include_order)

#include <memory>
#include <stdexcept>
#include <string>

#include "client/core/authoring_entities.h"
#include "client/core/game_services.h"
#include "client/core/game_stores.h"
#include "client/lua/client_parts.h"
#include "client/lua/lua_cursor_promise.h"
#include "client/lua/lua_frame_hooks.h"
#include "client/lua/lua_input.h"
#include "client/lua/lua_kept_function.h"
#include "client/lua/lua_node_creation.h"
#include "client/lua/lua_render_entity.h"
#include "client/lua/lua_renderer.h"
#include "client/lua/lua_route_handlers.h"
#include "client/lua/lua_staged_scene.h"
#include "client/lua/script_parts.h"
#include "client/renderer/highlights.h"
#include "client/renderer/icon_requests.h"
#include "client/renderer/image_files.h"
#include "client/renderer/raycast_result.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_host.h"
#include "client/renderer/scene_query.h"
#include "client/ui/client_input.h"
#include "client/ui/client_ui.h"
#include "client/ui/selection.h"
#include "client/ui/ui_screens.h"
#include "core/assert.h"
#include "core/path_names.h"
#include "csg/point.h"
#include "csg/region.h"
#include "dm/boxed.h"
#include "dm/store.h"
#include "dm/types/value_type_names.h"
#include "game_engine/render_node.h"
#include "lib/lua/csg_arguments.h"
#include "lib/lua/luabind.h"
#include "lib/marshall/lua_maps.h"
#include "om/components/data_store.h"
#include "om/entity.h"
#include "physics/nav_grid.h"
#include "physics/oct_tree.h"

namespace veldrin::lua::client {

using ::veldrin::client::ClientParts;
using ::veldrin::client::RenderEntity;
using ::veldrin::client::ScriptParts;

// The function argument is the Lua name of the caller and serves only the error text, as in
// "get_entity: there is no client". luabind turns the exception into a Lua error, so callers here
// need no check of their own. Use the reference within the call and do not store it.
const ClientParts& GetClientParts(lua_State* L, const char* function) {
  // The client owns its parts and goes on the thread that calls here, so
  // they outlive the call.
  const std::shared_ptr<const ClientParts> parts = FindClientParts(L).lock();
  if (!parts) throw std::logic_error(std::string(function) + ": there is no client");
  return *parts;
}

// The process getter gives null until Initialize has handed the services over, so this can throw
// even though the client itself exists.
const ::veldrin::client::ProcessServices& GetProcessServices(lua_State* L, const char* function) {
  const ::veldrin::client::ProcessServices* services = GetClientParts(L, function).process();
  if (!services) throw std::logic_error(std::string(function) + ": the client is not initialized");
  return *services;
}

namespace {

// These parts belong to a running game. A function that goes through here fails between games,
// while one that needs just the client's own parts still works.
ScriptParts& GetScriptParts(lua_State* L, const char* function) {
  ScriptParts* parts = GetClientParts(L, function).scriptParts();
  if (!parts) throw std::logic_error(std::string(function) + ": the client runs no game");
  return *parts;
}

using EntityPtr = std::shared_ptr<om::Entity>;
using EntityRef = std::weak_ptr<om::Entity>;
using RenderNodePtr = std::shared_ptr<game_engine::RenderNode>;

// Stores that exist whenever a client script runs; checked all the same,
// since a script may run during the teardown.
dm::Store& GameStore(lua_State* L, const char* function) {
  dm::Store* store = GetClientParts(L, function).stores.GetStore();
  if (!store) throw std::logic_error(std::string(function) + ": the client has no game store");
  return *store;
}

// Kept apart from GameStore because the two stores number their objects separately: an id or
// address means something only together with its store.
dm::Store& AuthoringStore(lua_State* L, const char* function) {
  dm::Store* store = GetClientParts(L, function).stores.GetAuthoringStore();
  if (!store) {
    throw std::logic_error(std::string(function) + ": the client has no authoring store");
  }
  return *store;
}

::veldrin::client::ClientUi& Ui(lua_State* L, const char* function) {
  ::veldrin::client::ClientUi* ui = GetClientParts(L, function).ui();
  if (!ui) throw std::logic_error(std::string(function) + ": the client is not initialized");
  return *ui;
}

// An entity reference, or none for any other value (nil, numbers, tables),
// without raising.
EntityPtr FromReference(const luabind::object& value) {
  if (luabind::type(value) != LUA_TUSERDATA) return nullptr;
  // The cast gives nothing for userdata of another class, and lock gives null for an entity that
  // is already gone. Callers see the same null in both cases.
  const boost::optional<EntityRef> ref = luabind::object_cast_nothrow<EntityRef>(value);
  return ref ? ref->lock() : nullptr;
}

// The entity argument of the render-entity functions: an object address
// of the game store, or an entity reference.
EntityPtr ToEntity(lua_State* L, const luabind::object& value, const char* function) {
  // Only the game store is searched here, so an address from the authoring store finds nothing;
  // get_entity is the one that tries both.
  if (luabind::type(value) == LUA_TSTRING) {
    const std::shared_ptr<dm::Object> object =
        GameStore(L, function).FetchObjectByAddress(luabind::object_cast<std::string>(value));
    // The type has to be compared before the cast below, which checks nothing: the address of a
    // data store, say, must end as null and not as a bogus entity.
    if (!object || object->GetObjectType() != om::Entity::GetObjectTypeStatic()) return nullptr;
    return std::static_pointer_cast<om::Entity>(object);
  }
  return FromReference(value);
}

std::string GetPlayerId() { return "player_1"; }

// A number is looked up in the game store alone, so 1 does not reach the authoring root. A string
// is tried as an address in the game store and then in the authoring store. Other values, nil
// included, give an empty reference without an error.
EntityRef GetEntity(lua_State* L, const luabind::object& key) {
  switch (luabind::type(key)) {
    case LUA_TNUMBER:
      return GameStore(L, "get_entity")
          .FetchObject<om::Entity>(luabind::object_cast<dm::ObjectId>(key));
    case LUA_TSTRING: {
      const std::string address = luabind::object_cast<std::string>(key);
      const int type = om::Entity::GetObjectTypeStatic();
      std::shared_ptr<dm::Object> found = GameStore(L, "get_entity").FetchObjectByAddress(address);
      // An object of another type counts as not found, so it too sends the search on to the
      // authoring store. That store is therefore required only when the game store has no entity
      // at the address.
      if (!found || found->GetObjectType() != type) {
        found = AuthoringStore(L, "get_entity").FetchObjectByAddress(address);
      }
      if (!found || found->GetObjectType() != type) return EntityRef();
      return std::static_pointer_cast<om::Entity>(found);
    }
    default:
      return EntityRef();
  }
}

// Only an entity reference selects something. An address string is not resolved here, unlike in
// the render-entity functions, and passes on a null entity just as nil does.
void SelectEntity(lua_State* L, const luabind::object& entity) {
  Ui(L, "select_entity").GetSelection().SelectEntity(FromReference(entity));
}

// The point is not used.
void SelectEntityAt(lua_State* L, const luabind::object& entity, const csg::Point3&) {
  SelectEntity(L, entity);
}

void HilightEntity(lua_State* L, const luabind::object& entity, const csg::Point3& colour) {
  GetScriptParts(L, "hilight_entity")
      .GetHighlights()
      .HighlightEntity(FromReference(entity), colour);
}

// Takes the entity's id where hilight_entity takes a reference, so a script can end a highlight
// without holding a live entity.
void UnhilightEntity(lua_State* L, uint32_t id) {
  GetScriptParts(L, "unhilight_entity").GetHighlights().UnhighlightEntity(id);
}

// The root is the object with id 1 in the authoring store. It has to exist before a script asks
// for it, since a missing one trips the assertion instead of returning nil.
EntityRef GetAuthoringRootEntity(lua_State* L) {
  const EntityPtr obj = AuthoringStore(L, "get_authoring_root_entity").FetchObject<om::Entity>(1);
  ASSERT(obj);
  return obj;
}

// The script gets a weak reference, so dropping it does not destroy the entity;
// destroy_authoring_entity does that, by id.
EntityRef CreateAuthoringEntity(lua_State* L, const std::string& uri) {
  return Ui(L, "create_authoring_entity").GetAuthoringEntities().CreateAuthoringEntity(L, uri);
}

void DestroyAuthoringEntity(lua_State* L, int32_t id) {
  Ui(L, "destroy_authoring_entity").GetAuthoringEntities().DestroyAuthoringEntity(L, id);
}

// A nil parent converts to an empty node, which a new render entity cannot
// hang below.
void CheckParent(const RenderNodePtr& parent, const char* function) {
  if (!parent)
    throw std::invalid_argument(std::string(function) + ": the parent is no render node");
}

// Finds or creates: when the host already has a render entity for this entity, that one is
// returned and parent is ignored, even if it is nil. A value that names no entity gives nil, while
// a missing parent for a new render entity raises an error.
luabind::object CreateRenderEntity(lua_State* L, const RenderNodePtr& parent,
                                   const luabind::object& value) {
  const EntityPtr entity = ToEntity(L, value, "create_render_entity");
  if (!entity) return luabind::object();
  ::veldrin::client::RenderHost& host = GetClientParts(L, "create_render_entity").renderHost;
  std::shared_ptr<RenderEntity> renderEntity = host.GetRenderEntity(entity);
  if (!renderEntity) {
    // The check sits inside this branch so that a script can fetch an existing render entity
    // without a valid parent.
    CheckParent(parent, "create_render_entity");
    renderEntity = host.CreateRenderEntity(parent, entity, 0);
    renderEntity->SetParentOverride(true);
  }
  // The script holds it weakly, so its lifetime stays with the host and a reference kept in Lua
  // may expire.
  return luabind::object(L, std::weak_ptr<RenderEntity>(renderEntity));
}

// Does not look for an existing render entity, so two calls for one entity make two of them. The
// parent is therefore needed each time.
luabind::object CreateUnmanagedRenderEntity(lua_State* L, const RenderNodePtr& parent,
                                            const luabind::object& value) {
  const EntityPtr entity = ToEntity(L, value, "create_unmanaged_render_entity");
  if (!entity) return luabind::object();
  CheckParent(parent, "create_unmanaged_render_entity");
  std::shared_ptr<RenderEntity> renderEntity =
      GetClientParts(L, "create_unmanaged_render_entity")
          .renderHost.CreateUnmanagedRenderEntity(parent, entity);
  renderEntity->SetParentOverride(true);
  // Construction is completed here, after the parent override is set, so the override is already
  // in place when it runs.
  renderEntity->FinishConstruction();
  // Handed over as a shared pointer, unlike the managed kind: the script's reference itself keeps
  // the render entity alive, until Lua collects it.
  return luabind::object(L, renderEntity);
}

// A pure lookup that creates nothing. Nil can mean either that the value names no entity or that
// the entity has no render entity yet.
luabind::object GetRenderEntity(lua_State* L, const luabind::object& value) {
  const EntityPtr entity = ToEntity(L, value, "get_render_entity");
  if (!entity) return luabind::object();
  const std::shared_ptr<RenderEntity> renderEntity =
      GetClientParts(L, "get_render_entity").renderHost.GetRenderEntity(entity);
  if (!renderEntity) return luabind::object();
  return luabind::object(L, std::weak_ptr<RenderEntity>(renderEntity));
}

::veldrin::client::RaycastResult QueryScene(lua_State* L, int x, int y) {
  return GetScriptParts(L, "query_scene").GetSceneQuery().QueryScene(x, y, 0);
}

void SetShowHoverCursor(lua_State* L, bool show) {
  ::veldrin::client::ClientInput* input = GetClientParts(L, "set_show_hover_cursor").input();
  // Without input the request is dropped quietly, so scripts may call this before the input
  // exists; a missing client still raises an error.
  if (input) input->GetCursors().SetShowHoverCursor(show);
}

// By the type id: the maps' static type is the generic map's.
template <typename T, dm::ObjectType Type>
std::shared_ptr<T> Alloc(lua_State* L) {
  // The cast is unchecked, so T and Type must belong together. Each pair is written out in Open,
  // such as dm::Region2Box with 1025; a mismatched pair would still compile and give a pointer of
  // the wrong type.
  return std::static_pointer_cast<T>(AuthoringStore(L, "alloc").AllocObject(Type));
}

std::shared_ptr<om::DataStore> CreateDatastoreWith(lua_State* L, const luabind::object& data) {
  std::shared_ptr<om::DataStore> datastore =
      GetClientParts(L, "create_datastore").services.CreateDatastore();
  datastore->SetData(data);
  return datastore;
}

// Starts from an empty table, so a script can index the data of a new store at once instead of
// meeting nil.
std::shared_ptr<om::DataStore> CreateDatastore(lua_State* L) {
  return CreateDatastoreWith(L, luabind::newtable(L));
}

// The script's region is converted to integer coordinates before the nav grid is asked, and the
// oct tree is checked first, so without a game the error is about the game and not about the
// region.
bool IsValidStandingRegion(lua_State* L, const csg::Region3& region) {
  phys::OctTree* tree = GetClientParts(L, "is_valid_standing_region").services.GetOctTree();
  if (!tree) throw std::logic_error("is_valid_standing_region: the client runs no game");
  return tree->GetNavGrid().GetQueries().IsStandable(
      ToIntArgument(region, "is_valid_standing_region"));
}

// Script names are one plain file name each, so no script writes outside
// the folder the name belongs to.
void CheckImageName(const char* function, const std::string& name) {
  if (!core::IsPathComponent(name)) {
    throw std::invalid_argument(std::string(function) + ": \"" + name + "\" is no plain file name");
  }
}

// The name is checked before the game's parts are fetched, so a bad prefix is reported as such
// even when no game runs.
std::string SnapScreenshot(lua_State* L, const std::string& prefix) {
  CheckImageName("snap_screenshot", prefix);
  return GetScriptParts(L, "snap_screenshot").GetImageFiles().TakeScreenshot(prefix);
}

void SaveOffscreenImage(lua_State* L, const std::string& name, const std::string& data) {
  CheckImageName("save_offscreen_image", name);
  GetScriptParts(L, "save_offscreen_image").GetImageFiles().SaveOffscreenImage(name, data);
}

// Nil until the first screen is shown.
luabind::object GetCurrentUiScreen(lua_State* L) {
  ::veldrin::client::UiScreens& screens = Ui(L, "get_current_ui_screen").GetScreens();
  // A negative index means that no screen has been shown, and the name is not asked for then.
  // Otherwise it is copied into a string of its own for Lua.
  if (screens.GetCurrentUiScreenIndex() < 0) return luabind::object();
  return luabind::object(L, std::string(screens.GetCurrentUiScreen()));
}

void GenerateIcon(lua_State* L, const std::string& uri, const luabind::object& function) {
  // The icon may be ready only after this call has returned, so the function is wrapped to outlive
  // the Lua arguments and the lambda captures the wrapper by value.
  KeptFunction callback(L, function);
  GetScriptParts(L, "generate_icon")
      .GetIconRequests()
      .GenerateIcon(uri, [callback](const std::string& path) {
        // The call reports its failure; the icon's requester goes on even
        // when the host passes failures on.
        try {
          callback(path);
        } catch (const std::exception&) {
        }
      });
}

}  // namespace

// Call once for a state. SetClientParts may come later, since the parts are looked up when a
// function runs and not when it is bound.
void Open(lua_State* L) {
  using luabind::def;
  // The classes this table's functions return are registered first.
  OpenRenderer(L);
  OpenRenderEntity(L);
  // Scripts reach these as _veldrin.client.get_entity(5) and the like; luabind supplies the
  // lua_State argument itself. Names given twice are overloads chosen by their arguments:
  // create_datastore() takes the empty form and create_datastore(t) the one with data, and
  // select_entity accepts an extra point. The bindings at the end come from other modules and join
  // the same table.
  luabind::module(L, "_veldrin")[luabind::namespace_(
      "client")[def("get_player_id", &GetPlayerId), def("get_entity", &GetEntity),
                def("select_entity", &SelectEntityAt), def("select_entity", &SelectEntity),
                def("hilight_entity", &HilightEntity), def("unhilight_entity", &UnhilightEntity),
                def("get_authoring_root_entity", &GetAuthoringRootEntity),
                def("create_authoring_entity", &CreateAuthoringEntity),
                def("destroy_authoring_entity", &DestroyAuthoringEntity),
                def("create_render_entity", &CreateRenderEntity),
                def("create_unmanaged_render_entity", &CreateUnmanagedRenderEntity),
                def("get_render_entity", &GetRenderEntity), def("query_scene", &QueryScene),
                def("set_show_hover_cursor", &SetShowHoverCursor),
                def("alloc_region3", &Alloc<dm::Region3Box, 1026>),
                def("alloc_region2", &Alloc<dm::Region2Box, 1025>),
                def("alloc_point2_map", &Alloc<dm::Point2Map, 8>),
                def("create_datastore", &CreateDatastore),
                def("create_datastore", &CreateDatastoreWith),
                def("is_valid_standing_region", &IsValidStandingRegion),
                def("snap_screenshot", &SnapScreenshot),
                def("get_current_ui_screen", &GetCurrentUiScreen),
                def("generate_icon", &GenerateIcon),
                def("save_offscreen_image", &SaveOffscreenImage), CursorBindings(),
                FrameHookBindings(), StagedSceneBindings(), RouteBindings(), InputBindings(),
                NodeCreationFunctions()]];
}

}  // namespace veldrin::lua::client
