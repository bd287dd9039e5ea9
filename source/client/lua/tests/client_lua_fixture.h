#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/core/client_slots.h"
#include "client/core/game_services.h"
#include "client/core/game_stores.h"
#include "client/core/replica.h"
#include "client/core/server_connection.h"
#include "client/lua/client_parts.h"
#include "client/renderer/tests/renderer_fixture.h"
#include "kiln3d/tests/recording_gl.h"

namespace veldrin::lua::client::testing {

// The renderer's fixture with the geometry classes and the input and
// node-creation parts of `_veldrin.client` registered in its host, client
// parts over its render host, and the scene's root node as the global
// `root`. The engine runs on a recording
// driver, so that materials and geometry exist.
class ClientLuaTest : public veldrin::client::testing::RendererTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs `code`, failing the test with the Lua error it raised.
  void Script(const std::string& code);
  // The strings of the global table `journal`, emptied.
  std::vector<std::string> TakeJournal();

 private:
  std::unique_ptr<Kiln3D::testing::RecordingGl> gl_;
  // The rest of the client parts: no game is ever started in them.
  ::veldrin::client::ServerConnection connection_;
  ::veldrin::client::Replica replica_{connection_,
                                      ::veldrin::client::Replica::UnknownUpdates::kSkip};
  ::veldrin::client::GameStores gameStores_{replica_};
  ::veldrin::client::GameServices gameServices_{gameStores_};
  ::veldrin::client::ClientSlots slots_;
  std::shared_ptr<const ::veldrin::client::ClientParts> parts_;
};

}  // namespace veldrin::lua::client::testing
