/*
 * Ties a pushed cursor to the lifetime of a Lua object: `set_cursor` pushes it and wraps the
 * returned id in a promise, whose end takes that id off again.
 */
#include "client/lua/lua_cursor_promise.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "client/lua/client_parts.h"
#include "client/lua/lua_client.h"
#include "client/ui/client_input.h"
#include "client/ui/cursors.h"
#include "lib/lua/register.h"

VELDRIN_LUA_TYPE_NAME("class SetCursorPromise", veldrin::lua::client::SetCursorPromise)

namespace veldrin::lua::client {
namespace {

std::shared_ptr<SetCursorPromise> SetCursor(lua_State* L, const std::string& uri) {
  ::veldrin::client::ClientInput* input = GetClientParts(L, "set_cursor").input();
  // Pushing without a window input is an error, while popping without one is silently skipped in
  // Destroy.
  if (!input) throw std::logic_error("set_cursor: the client has no window input");
  // The promise gets only a weak hold on the client, so a promise Lua has not yet freed cannot
  // keep the client alive.
  return std::make_shared<SetCursorPromise>(FindClientParts(L), input->GetCursors().SetCursor(uri));
}

}  // namespace

SetCursorPromise::~SetCursorPromise() { Destroy(); }

void SetCursorPromise::Destroy() {
  // The teardown frees promises last.
  const std::shared_ptr<const ::veldrin::client::ClientParts> parts = parts_.lock();
  ::veldrin::client::ClientInput* input = parts ? parts->input() : nullptr;
  if (input) input->GetCursors().RemoveCursor(id_);
}

luabind::scope CursorBindings() {
  auto promise =
      RegisterType<SetCursorPromise, std::shared_ptr<SetCursorPromise>>("SetCursorPromise");
  promise.def("destroy", &SetCursorPromise::Destroy);
  return luabind::def("set_cursor", &SetCursor), std::move(promise);
}

}  // namespace veldrin::lua::client
