/*
 * Fills one Lua state with the engine's libraries, in a fixed order. The data-model JSON
 * conversion goes in before the object and data models themselves, and physics and the remote
 * calls get the world and reactor they work on.
 */
#include "client/lua_libraries.h"

#include "audio/lua/lua_audio.h"
#include "client/core/game_stores.h"
#include "client/lua/lua_client.h"
#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "lib/analytics/lua/lua_analytics.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/om/json_to_lua.h"
#include "lib/lua/om/lua_om.h"
#include "lib/lua/physics/lua_physics.h"
#include "lib/lua/res/lua_res.h"
#include "lib/lua/voxel/lua_voxel.h"
#include "lib/rpc/lua/lua_rpc.h"

namespace veldrin::client {

void OpenLuaLibraries(lua_State* L, GameStores& stores, phys::OctTree& octtree,
                      const std::shared_ptr<rpc::CoreReactor>& reactor) {
  lua::csg::Open(L);
  lua::math::Open(L);
  // Installed once for each store; both pointers are dereferenced, so the stores must exist by
  // now.
  lua::dm::InstallJsonToLua(L, *stores.GetStore());
  lua::dm::InstallJsonToLua(L, *stores.GetAuthoringStore());
  lua::om::Open(L);
  lua::dm::Open(L);
  lua::client::Open(L);
  lua::physics::Open(L, octtree);
  lua::res::Open(L);
  lua::voxel::Open(L);
  lua::rpc::Open(L, reactor);
  lua::analytics::Open(L);
  lua::audio::Open(L);
}

}  // namespace veldrin::client
