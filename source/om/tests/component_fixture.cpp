/*
 * Prepares a store, a script host and a fixture mod for component tests, on top of MarshallTest.
 * Tests write JSON definitions into the mod, load them into entities as components, and record
 * script events. Listen and Heard share the Lua global `heard`, which SetUp creates.
 */
#include "om/tests/component_fixture.h"

#include <gtest/gtest.h>

#include "dm/tracer.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "om/components/component.h"
#include "om/components/register_object_types.h"
#include "resources/resource_manager.h"

namespace veldrin::om::testing {

void ComponentTest::SetUp() {
  // The base comes first: the steps below already use the store, the host and the mod root.
  MarshallTest::SetUp();
  RegisterObjectTypes(*store_);
  store_->AddTracer(std::make_shared<dm::TracerSync>("sim objects"), kSync);
  buffered_ = std::make_shared<dm::TracerBuffered>("sim sensors", *store_);
  store_->AddTracer(buffered_, kBuffered);
  // Entities reach Lua as their plain object id, so a listener can write one out as a number.
  host_->AddObjectToLuaConvertor(Entity::GetObjectTypeStatic(),
                                 [](lua_State* state, const std::shared_ptr<dm::Object>& object) {
                                   return luabind::object(state, object->GetObjectId());
                                 });
  lua::testing::WriteModFile(root_, "testmod", "manifest.json", R"({"info": {"version": 3}})");
  lua::testing::InstallFixtureMods(root_);
  ASSERT_EQ(Run("veldrin = _host:require('veldrin.main') heard = {}"), "");
}

void ComponentTest::TearDown() {
  // The buffered tracer was made with a reference to the store, so this hold on it goes before the
  // base is torn down.
  buffered_.reset();
  MarshallTest::TearDown();
}

std::shared_ptr<Entity> ComponentTest::NewEntity(const std::string& uri) {
  const std::shared_ptr<Entity> entity = store_->AllocObject<Entity>();
  entity->SetUri(uri);
  return entity;
}

json::Node ComponentTest::Definition(const std::string& name, const std::string& text) {
  lua::testing::WriteModFile(root_, "testmod", name + ".json", text);
  res::ResourceManager& resources = res::ResourceManager::GetInstance();
  // Without this, a definition rewritten under the same name could still be answered from the
  // cache.
  resources.ClearJsonCache();
  json::Node found;
  resources.LookupJson("testmod/" + name + ".json",
                       [&found](const json::Node& node) { found = node; });
  return found;
}

void ComponentTest::LoadComponents(Entity& entity, const json::Node& definition) {
  std::vector<std::shared_ptr<Component>> added;
  for (const json::Node& entry : definition.Get<json::Node>("components", json::Node())) {
    const std::shared_ptr<Component> component = entity.AddComponent(entry.GetName().c_str());
    ASSERT_TRUE(component) << entry.GetName();
    component->LoadFromJson(entry);
    added.push_back(component);
  }
  // A second pass, so that each component finishes only when all the others of the definition are
  // added and loaded.
  for (const std::shared_ptr<Component>& component : added) component->FinishLoadFromJson();
}

// The event name is pasted into Lua source between single quotes, so it must not contain one. An
// event "a:b" sent by veldrin with entity 12 is recorded as "a:b veldrin 12".
void ComponentTest::Listen(const std::string& event) {
  ASSERT_EQ(Run("veldrin.events.listen('" + event + R"(', function(sender, args)
      local from = sender == veldrin and 'veldrin' or tostring(sender)
      table.insert(heard, ')" +
                event + R"( ' .. from .. ' ' .. tostring(args.entity))
    end))"),
            "");
}

std::vector<std::string> ComponentTest::Heard() {
  std::vector<std::string> texts;
  const luabind::object heard = luabind::globals(L)["heard"];
  // Lua lists start at 1, and the first entry that is not a string ends the loop.
  for (int i = 1; luabind::type(heard[i]) == LUA_TSTRING; ++i)
    texts.push_back(luabind::object_cast<std::string>(heard[i]));
  // The listeners look the global up by name at each event, so they go on into the new table and
  // the next call returns only later events.
  EXPECT_EQ(Run("heard = {}"), "");
  return texts;
}

}  // namespace veldrin::om::testing
