#pragma once

struct lua_State;

namespace veldrin::client {
class Client;
class ScriptParts;
}  // namespace veldrin::client

namespace veldrin::lua::client {

// `_veldrin.client` for the client's Lua state, once the game's stores
// exist: entities, selection and highlights, authoring entities, client
// datastores, render entities, scene queries, screenshots, icons, cursors,
// frame hooks, staged scenes and route handlers. The functions reach the
// client that exists when they are called.
void Open(lua_State* L);

// The client and its script parts, for the bindings: a logic_error naming
// `function` when there is none.
::veldrin::client::Client& GetClient(const char* function);
::veldrin::client::ScriptParts& GetScriptParts(const char* function);

}  // namespace veldrin::lua::client
