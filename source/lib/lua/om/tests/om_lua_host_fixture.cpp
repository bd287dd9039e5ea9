/*
 * Sets up and takes down a Lua host with one object store for tests, and can run a test body
 * against a second host and store on another thread. Both hosts are built in the same order: load
 * the engine module, give the store the callback thread, register the object types, open the Lua
 * classes. SetUp changes the thread's log name and the Lua code log level, which outlive the host,
 * so TearDown puts both back.
 */
#include "lib/lua/om/tests/om_lua_host_fixture.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/log.h"
#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/luabind.h"
#include "lib/lua/om/lua_om.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "om/components/register_object_types.h"

namespace veldrin::lua::om::testing {

void OpenLuaClasses(lua_State* L) {
  csg::Open(L);
  math::Open(L);
  dm::Open(L);
  Open(L);
}

void OmLuaHostTest::SetUp() {
  ScriptHostTest::SetUp();
  threadName_ = log::GetCurrentThreadName();
  log::SetCurrentThreadName("server");
  // Failures inside Lua callbacks are logged at level 1.
  codeLevel_ = log::categories.lua.code.level;
  log::categories.lua.code.level = 1;
  MakeHost(hostSettings_);
  lua::testing::InstallFixtureMods(root_);
  luabind::globals(L)["veldrin"] = host_->Require("veldrin.main");
  store_ = std::make_unique<::veldrin::dm::Store>(1, "game");
  store_->SetInterpreter(host_->GetCallbackThread());
  store_->AddTracer(std::make_shared<::veldrin::dm::TracerSync>("sim objects"), 4);
  buffered_ = std::make_shared<::veldrin::dm::TracerBuffered>("sim lua", *store_);
  store_->AddTracer(buffered_, 5);
  ::veldrin::om::RegisterObjectTypes(*store_);
  OpenLuaClasses(L);
  root_entity_ = store_->AllocObject<::veldrin::om::Entity>();
  ASSERT_EQ(Run("calls = {} locked = {}"), "");
}

void OmLuaHostTest::TearDown() {
  // The entity and the tracer were made from the store, so they go before it. The store goes
  // before the base fixture's teardown because it was given the host's callback thread.
  root_entity_.reset();
  buffered_.reset();
  store_.reset();
  ScriptHostTest::TearDown();
  log::categories.lua.code.level = codeLevel_;
  log::SetCurrentThreadName(threadName_);
}

std::string OmLuaHostTest::List(const char* name) { return List(L, name); }

std::string OmLuaHostTest::List(lua_State* L, const char* name) {
  luabind::object list = luabind::globals(L)[name];
  std::string text;
  // A default-constructed iterator marks the end. A first entry that prints as an empty string
  // gets no separator after it.
  for (luabind::iterator it(list), end; it != end; ++it) {
    if (!text.empty()) text += ", ";
    text += luabind::object_cast<std::string>(luabind::globals(L)["tostring"](*it));
  }
  return text;
}

void OmLuaHostTest::RunOnClient(
    const std::function<void(ScriptHost&, ::veldrin::dm::Store&)>& body) {
  // Capturing `body` by reference works because the join below keeps the caller waiting.
  std::thread client([&body] {
    log::SetCurrentThreadName("client");
    ScriptHost host("client");
    lua_State* CL = host.GetInterpreter();
    luabind::globals(CL)["veldrin"] = host.Require("veldrin.main");
    luabind::globals(CL)["calls"] = luabind::newtable(CL);
    luabind::globals(CL)["locked"] = luabind::newtable(CL);
    {
      ::veldrin::dm::Store store(2, "game");
      store.SetInterpreter(host.GetCallbackThread());
      ::veldrin::om::RegisterObjectTypes(store);
      OpenLuaClasses(CL);
      body(host, store);
    }
    // The inner block has ended, so the store is already destroyed when the collection runs.
    host.FullGC();
  });
  client.join();
}

}  // namespace veldrin::lua::om::testing
