#pragma once

#include <memory>

struct lua_State;

namespace veldrin::phys {
class OctTree;
}
namespace veldrin::rpc {
class CoreReactor;
}

namespace veldrin::client {

class GameStores;

// The engine's Lua libraries in a client game's state, once its services
// exist: geometry and math, JSON to Lua for both stores, the object and
// data models, `_veldrin.client`, physics over `octtree`, resources,
// voxels, the remote calls on `reactor`, analytics and audio.
void OpenLuaLibraries(lua_State* L, GameStores& stores, phys::OctTree& octtree,
                      const std::shared_ptr<rpc::CoreReactor>& reactor);

}  // namespace veldrin::client
