#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dm/store.h"
#include "dm/tracer_buffered.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"
#include "om/entity.h"
#include "simulation/tests/test_services.h"

namespace veldrin::lua::ai::testing {

// Sets a log category's level for its lifetime.
class ScopedLevel {
 public:
  ScopedLevel(uint32_t& level, uint32_t value) : level_(level), old_(level) { level = value; }
  ~ScopedLevel() { level_ = old_; }
  ScopedLevel(const ScopedLevel&) = delete;
  ScopedLevel& operator=(const ScopedLevel&) = delete;

 private:
  uint32_t& level_;
  uint32_t old_;
};

// A server host with the fixture mods and the test "brindlemoor" mod: its
// threads module and AI library as `brindlemoor.threads` and
// `brindlemoor.ai`, its "brindlemoor:ai" and "brindlemoor:storage"
// components, `_veldrin.ai` and the object model's classes. What the AI
// library and the AI component are asked goes to the Lua list `ai_calls`.
// Every test ends with no unit and no frame alive.
class AiTest : public lua::testing::ScriptHostTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // An entity made from "brindlemoor:<name>", also as the Lua global
  // `global` when one is given.
  std::shared_ptr<::veldrin::om::Entity> Make(const std::string& name,
                                              const char* global = nullptr);
  // Runs `body` on L inside a protected call; its error text, "" when none.
  std::string Protected(const std::function<void(lua_State*)>& body);
  // Runs `body` on a new AI thread (the Lua global `thread`) until it ends
  // or suspends; the error that ended it, "" when none.
  std::string OnAiThread(const std::function<void(lua_State*)>& body);
  // The Lua list `name` as texts.
  std::vector<std::string> List(const char* name);
  luabind::object Global(const char* name) { return luabind::globals(L)[name]; }
  // Fires the buffered Lua traces (category 5), as the game loop does.
  void FlushLuaTraces() { buffered_->Flush(); }
  bool HasLuaTraces(uint32_t id) const { return buffered_->HasTraces(id); }

  std::unique_ptr<::veldrin::dm::Store> store_;
  // The store and the timers the AI reaches through the simulation.
  ::veldrin::simulation::testing::TestServices services_;

 private:
  std::shared_ptr<::veldrin::dm::TracerBuffered> buffered_;
  std::string threadName_;
  uint32_t codeLevel_ = 0;
  std::function<void(lua_State*)> threadBody_;
};

}  // namespace veldrin::lua::ai::testing
