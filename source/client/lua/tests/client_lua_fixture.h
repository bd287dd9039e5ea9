#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/renderer/tests/renderer_fixture.h"
#include "kiln3d/tests/recording_gl.h"

namespace veldrin::lua::client::testing {

// The renderer's fixture with the geometry classes and the input and
// node-creation parts of `_veldrin.client` registered in its host, and the
// scene's root node as the global `root`. The engine runs on a recording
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
};

}  // namespace veldrin::lua::client::testing
