#pragma once

#include <memory>
#include <string>
#include <vector>

#include <luabind/object.hpp>

#include "dm/store.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"

namespace veldrin::game::testing {

// A server host over a copy of game/mods, with the engine mod's module as
// the global `veldrin` and the game's as `brindlemoor`, as module
// creation publishes them.
class GameModsTest : public lua::testing::ScriptHostTest {
 protected:
  void SetUp() override;

  // Installs the mods (after any WriteModFile) and publishes both modules.
  void LoadModules(std::vector<std::string> settings = {});
  // One server game step's Lua update with the game time `now` (ms).
  void Update(int now);
  // Runs `code`; fails the test with its error text when it raises.
  void Expect(const std::string& code);
  // The value of a Lua expression as text (tostring).
  std::string Eval(const std::string& expression);
  // The whole log lines (thread | level | category | text).
  std::vector<std::string> Lines() const;

  static std::string GameModsFolder() { return VELDRIN_GAME_MODS; }
};

// The same on the server's thread, with a store of the game bound to the
// host and the engine's Lua classes, as the simulation sets them up.
class GameStoreTest : public GameModsTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes the test's own mods before the modules load.
  virtual void AddTestMods() {}
  // Settings (name=value) the host is made with.
  virtual std::vector<std::string> Settings() const { return {}; }

  // A store of the object model's types; one to load into takes no
  // tracers before the load.
  std::unique_ptr<dm::Store> MakeStore(int id, bool traced);

  std::unique_ptr<dm::Store> store_;
  std::string threadName_;
};

}  // namespace veldrin::game::testing
