#include "client/lua/lua_cursor_promise.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "client/client.h"
#include "client/lua/lua_client.h"
#include "client/ui/client_input.h"
#include "client/ui/cursors.h"
#include "lib/lua/register.h"

VELDRIN_LUA_TYPE_NAME("class SetCursorPromise", veldrin::lua::client::SetCursorPromise)

namespace veldrin::lua::client {
namespace {

// Null once the client or its window input is gone (the teardown frees
// promises last).
::veldrin::client::Cursors* LiveCursors() {
  ::veldrin::client::Client* client = ::veldrin::client::Client::GetInstance();
  ::veldrin::client::ClientInput* input = client ? client->GetInput() : nullptr;
  return input ? &input->GetCursors() : nullptr;
}

std::shared_ptr<SetCursorPromise> SetCursor(const std::string& uri) {
  ::veldrin::client::ClientInput* input = GetClient("set_cursor").GetInput();
  if (!input) throw std::logic_error("set_cursor: the client has no window input");
  return std::make_shared<SetCursorPromise>(input->GetCursors().SetCursor(uri));
}

}  // namespace

SetCursorPromise::~SetCursorPromise() { Destroy(); }

void SetCursorPromise::Destroy() {
  if (::veldrin::client::Cursors* cursors = LiveCursors()) cursors->RemoveCursor(id_);
}

luabind::scope CursorBindings() {
  auto promise =
      RegisterType<SetCursorPromise, std::shared_ptr<SetCursorPromise>>("SetCursorPromise");
  promise.def("destroy", &SetCursorPromise::Destroy);
  return luabind::def("set_cursor", &SetCursor), std::move(promise);
}

}  // namespace veldrin::lua::client
