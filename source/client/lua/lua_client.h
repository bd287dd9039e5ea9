#pragma once

struct lua_State;

namespace veldrin::client {
struct ClientParts;
struct ProcessServices;
}  // namespace veldrin::client

namespace veldrin::lua::client {

// `_veldrin.client` for the client's Lua state, once the game's stores
// exist: entities, selection and highlights, authoring entities, client
// datastores, render entities, scene queries, screenshots, icons, cursors,
// frame hooks, staged scenes and route handlers. The functions reach the
// client parts that L carries when they are called.
void Open(lua_State* L);

// The client parts of L, for the bindings: a logic_error naming `function`
// when there are none.
const ::veldrin::client::ClientParts& GetClientParts(lua_State* L, const char* function);
// The process's services of L's client, the same way; also before the
// client's Initialize.
const ::veldrin::client::ProcessServices& GetProcessServices(lua_State* L, const char* function);

}  // namespace veldrin::lua::client
