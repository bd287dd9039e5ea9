#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dm/store.h"
#include "dm/tracer.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"
#include "om/entity.h"

namespace veldrin::lua::om::testing {

// A "server" host on a thread of that log name, with the fixture mods, a
// store with both tracers and the Lua classes of the object model. The
// globals `calls` and `locked` collect what the fixture scripts see.
class OmLuaHostTest : public lua::testing::ScriptHostTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  template <typename T>
  void Push(const char* name, std::shared_ptr<T> object) {
    luabind::globals(L)[name] = host_->CastObjectToLua(std::move(object));
  }
  // The entries of the Lua list `name`, joined by ", ".
  std::string List(const char* name);
  static std::string List(lua_State* L, const char* name);
  // Runs `body` on a thread named "client" with a "client" host of its own
  // (the engine mod's module as `veldrin`, `calls` and `locked` empty) and
  // a store of that host, both gone once `body` returns.
  void RunOnClient(const std::function<void(ScriptHost&, ::veldrin::dm::Store&)>& body);

  std::unique_ptr<::veldrin::dm::Store> store_;
  std::shared_ptr<::veldrin::om::Entity> root_entity_;
  // The host's settings ("key=value"), set before SetUp runs.
  std::vector<std::string> hostSettings_;

 private:
  std::shared_ptr<::veldrin::dm::Tracer> buffered_;
  std::string threadName_;
  uint32_t codeLevel_ = 0;
};

// Opens the Lua classes below `_veldrin` in L, whose host is the store's.
void OpenLuaClasses(lua_State* L);

}  // namespace veldrin::lua::om::testing
