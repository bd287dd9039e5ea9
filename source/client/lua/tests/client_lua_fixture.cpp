/*
 * Sets up and takes down an engine with a Lua state for client binding tests. Setup goes from the
 * recording driver and engine modules to the base fixture, then the client parts, then the
 * bindings that look them up. Teardown runs the other way, after Lua has let go of its engine
 * objects.
 */
#include "client/lua/tests/client_lua_fixture.h"

#include <gtest/gtest.h>

#include "client/lua/lua_input.h"
#include "client/lua/lua_node_creation.h"
#include "client/lua/lua_renderer.h"
#include "csg/lua/lua_csg.h"
#include "kiln3d/modules.h"
#include "lib/lua/luabind.h"

namespace veldrin::lua::client::testing {

void ClientLuaTest::SetUp() {
  gl_ = std::make_unique<Kiln3D::testing::RecordingGl>();
  ASSERT_TRUE(Kiln3D::Modules::init(2, 0, false, false));
  RendererTest::SetUp();
  parts_ = std::make_shared<const ::veldrin::client::ClientParts>(::veldrin::client::ClientParts{
      gameStores_, gameServices_, slots_, *renderHost_, {}, {}, {}, {}, {}, {}, {}});
  SetClientParts(L, parts_);
  lua::csg::Open(L);
  OpenRenderer(L);
  luabind::module(L)[luabind::namespace_(
      "_veldrin")[luabind::namespace_("client")[InputBindings(), NodeCreationFunctions()]]];
  luabind::globals(L)["root"] = Root();
  Script("journal = {} csg = _veldrin.csg client = _veldrin.client");
}

void ClientLuaTest::TearDown() {
  // The engine goes before the Lua state: nodes and captures the scripts
  // kept go first. The keys are Lua references too, so they go here, while
  // the state is still open.
  {
    std::vector<luabind::object> held;
    // Keys are gathered first and cleared in a second loop, so the globals table is not changed
    // while it is being walked. Only userdata held directly in a global is cleared; tables are
    // left alone.
    for (luabind::iterator entry(luabind::globals(L)), end; entry != end; ++entry) {
      if (luabind::type(*entry) == LUA_TUSERDATA) held.push_back(entry.key());
    }
    for (const luabind::object& key : held) luabind::globals(L)[key] = luabind::object();
  }
  lua_gc(L, LUA_GCCOLLECT, 0);
  // The first collection runs the finalizers; the second frees the userdata and what was reachable
  // only through it.
  lua_gc(L, LUA_GCCOLLECT, 0);
  SetClientParts(L, {});
  parts_.reset();
  RendererTest::TearDown();
  gl_.reset();
}

// A failed assertion leaves only this function, so the calling test runs on after it.
void ClientLuaTest::Script(const std::string& code) { ASSERT_EQ(Run(code), "") << code; }

std::vector<std::string> ClientLuaTest::TakeJournal() {
  std::vector<std::string> entries;
  luabind::object journal = luabind::globals(L)["journal"];
  for (luabind::iterator entry(journal), end; entry != end; ++entry) {
    entries.push_back(luabind::object_cast<std::string>(*entry));
  }
  luabind::globals(L)["journal"] = luabind::newtable(L);
  return entries;
}

}  // namespace veldrin::lua::client::testing
