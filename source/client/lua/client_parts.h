#pragma once

#include <functional>
#include <memory>

struct lua_State;

namespace veldrin::game_engine {
class GameEngine;
}

namespace veldrin::client {

class BrowserRoutes;
class ClientInput;
class ClientSlots;
class ClientUi;
class GameServices;
class GameStores;
struct ProcessServices;
class RegionDisplay;
class RenderHost;
class ScriptParts;

// What the client's Lua tables and effects reach of the client: the parts
// it has for its whole life, and getters for those that come with
// Initialize, with each game or from its owner (null while missing, asked
// at each use). The client owns it; its Lua states hold it weakly, so a
// state or a promise that outlives the client finds none.
struct ClientParts {
  GameStores& stores;
  GameServices& services;
  ClientSlots& slots;
  RenderHost& renderHost;
  std::function<ClientUi*()> ui;
  std::function<ClientInput*()> input;
  std::function<BrowserRoutes*()> routes;
  std::function<ScriptParts*()> scriptParts;
  std::function<RegionDisplay*()> regions;
  std::function<game_engine::GameEngine*()> engine;
  // The process's services the client was handed by Initialize.
  std::function<const ProcessServices*()> process;
};

}  // namespace veldrin::client

namespace veldrin::lua::client {

// The client parts the functions bound in L (and its threads) reach; an
// empty pointer takes them away.
void SetClientParts(lua_State* L, std::weak_ptr<const ::veldrin::client::ClientParts> parts);
// Those parts, or none when none were set or their client is gone.
std::weak_ptr<const ::veldrin::client::ClientParts> FindClientParts(lua_State* L);

}  // namespace veldrin::lua::client
