/*
 * Builds a store that has the object types, tracers and Lua mods in place, and gives tests the
 * means to write definitions, record Lua events and pass the store through a save file. SetUp
 * registers the types before a test allocates entities, and SaveAndLoad does the same for the
 * second store before it loads. Listen and Heard work together through the Lua global `heard`.
 * TearDown lets go of everything that leans on the host or its store before the base class takes
 * those down.
 */
#include "om/tests/om_store_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "dm/tracer.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "om/components/register_object_types.h"
#include "resources/resource_manager.h"

namespace veldrin::om::testing {

void OmStoreTest::SetUp() {
  // The base comes first because store_, host_, root_ and L are used from the next line on.
  MarshallTest::SetUp();
  RegisterObjectTypes(*store_);
  store_->AddTracer(std::make_shared<dm::TracerSync>("sync"), kSync);
  buffered_ = std::make_shared<dm::TracerBuffered>("sim sensors", *store_);
  store_->AddTracer(buffered_, kBuffered);
  lua::testing::InstallFixtureMods(root_);
  luabind::globals(L)["veldrin"] = host_->Require("veldrin.main");
  // The entity's Lua class comes with the bindings; a table with its id
  // stands in for it.
  host_->AddObjectToLuaConvertor(Entity::GetObjectTypeStatic(),
                                 [](lua_State* state, const std::shared_ptr<dm::Object>& object) {
                                   luabind::object entity = luabind::newtable(state);
                                   entity["id"] = object->GetObjectId();
                                   return entity;
                                 });
}

void OmStoreTest::TearDown() {
  client_.reset();
  loaded_.clear();
  buffered_.reset();
  MarshallTest::TearDown();
}

void OmStoreTest::WriteModJson(const std::string& path, const std::string& text) {
  lua::testing::WriteModFile(root_, "fixture", path, text);
  // Without the reset a path that was read before could still give its earlier text.
  res::ResourceManager::GetInstance().Reset();
}

// A path that can't be found is a non-fatal test failure, and the caller goes on with an empty
// node.
json::Node OmStoreTest::LookupJson(const std::string& path) {
  json::Node found;
  bool seen = false;
  res::ResourceManager::GetInstance().LookupJson("fixture/" + path, [&](const json::Node& node) {
    found = node;
    seen = true;
  });
  EXPECT_TRUE(seen) << path;
  return found;
}

json::Node OmStoreTest::ComponentJson(const std::string& path, const std::string& name) {
  // The name becomes part of a dotted path. A definition without that component gives an empty
  // node.
  return LookupJson(path).Get<json::Node>("components." + name, json::Node());
}

std::shared_ptr<Entity> OmStoreTest::MakeEntity() { return store_->AllocObject<Entity>(); }

bool OmStoreTest::SaveAndLoad() {
  // The process id keeps test processes that run side by side from writing the same file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("om_store_" + std::to_string(::getpid()) + ".bin");
  std::string error;
  const bool saved = store_->Save(file.string(), error);
  EXPECT_TRUE(saved) << error;
  client_ = std::make_unique<dm::Store>(2, "game");
  client_->SetInterpreter(host_->GetCallbackThread());
  RegisterObjectTypes(*client_);
  dm::Store::ObjectMap objects;
  // When the save failed the load is skipped, so `error` still holds the save's message.
  const bool loaded = saved && client_->Load(file.string(), error, objects, nullptr);
  std::filesystem::remove(file);
  EXPECT_TRUE(loaded) << error;
  if (!loaded) return false;
  loaded_ = std::move(objects);
  client_->OnLoaded();
  return true;
}

void OmStoreTest::Listen(const std::vector<std::string>& names) {
  // Each call starts an empty list. Listeners from earlier calls look `heard` up when they run, so
  // they write to the new one.
  ASSERT_EQ(Run("heard = {}"), "");
  for (const std::string& name : names) {
    ASSERT_EQ(Run("veldrin.events.listen('" + name +
                  "', function(sender, args)\n"
                  "  local who = sender == veldrin and 'veldrin'\n"
                  "      or (sender == args.entity and 'entity ' .. sender.id) or 'other'\n"
                  "  table.insert(heard, '" +
                  name +
                  " ' .. who)\n"
                  "end)"),
              "");
  }
}

std::vector<std::string> OmStoreTest::Heard() {
  std::vector<std::string> heard;
  const luabind::object list = luabind::globals(L)["heard"];
  // Lua lists start at 1, and the nil after the last entry ends the loop.
  for (int i = 1; luabind::type(list[i]) == LUA_TSTRING; ++i)
    heard.push_back(luabind::object_cast<std::string>(list[i]));
  return heard;
}

}  // namespace veldrin::om::testing
