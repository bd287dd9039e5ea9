#pragma once

#include <memory>
#include <string>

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

  std::unique_ptr<::veldrin::dm::Store> store_;
  std::shared_ptr<::veldrin::om::Entity> root_entity_;

 private:
  std::shared_ptr<::veldrin::dm::Tracer> buffered_;
  std::string threadName_;
  uint32_t codeLevel_ = 0;
};

// Opens the Lua classes below `_veldrin` in L, whose host is the store's.
void OpenLuaClasses(lua_State* L);

}  // namespace veldrin::lua::om::testing
