#pragma once

// A real script host with the side's stores: the server's "game", or the
// client's pair ("game" and "tmp"), each with a synchronous (4) and a
// buffered (5) tracer and bound for JSON addresses. Entities get their
// components from a test mod's JSON.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dm/store.h"
#include "dm/tracer_buffered.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"
#include "om/entity.h"

namespace veldrin::lua::om::testing {

enum class Side { kServer, kClient };

std::string SideName(const ::testing::TestParamInfo<Side>& info);

class SideTest : public lua::testing::ScriptHostTest, public ::testing::WithParamInterface<Side> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The side's store of entities, and the client's second one.
  ::veldrin::dm::Store& Game() { return *stores_.front(); }
  ::veldrin::dm::Store* Tmp() { return stores_.size() > 1 ? stores_.back().get() : nullptr; }
  // Every buffered trace of the side hears its changes.
  void Flush();

  // An entity of the store with the components of "testmod/<name>.json".
  std::shared_ptr<::veldrin::om::Entity> Make(const std::string& name,
                                              ::veldrin::dm::Store* store = nullptr);
  // Writes "testmod/<name>.json".
  void Define(const std::string& name, const std::string& json);

  template <typename T>
  void Push(const char* name, std::shared_ptr<T> object) {
    luabind::globals(L)[name] = host_->CastObjectToLua(std::move(object));
  }

  std::vector<std::unique_ptr<::veldrin::dm::Store>> stores_;
  std::vector<std::shared_ptr<::veldrin::dm::TracerBuffered>> buffered_;
  uint32_t codeLevel_ = 0;
};

}  // namespace veldrin::lua::om::testing
