/*
 * Checks which calls Lua component renderers and invariant renderers receive, in what order, and
 * what happens when a script fails. The scripts are written as mod files and append lines to a
 * global table. A test changes an entity's components, calls Flush to deliver the change, then
 * compares Journal with the expected lines. Script errors are looked for in the log instead.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/renderer/render_entity.h"
#include "client/renderer/render_lua_component.h"
#include "client/renderer/tests/renderer_fixture.h"
#include "lib/lua/luabind.h"
#include "om/components/data_store.h"
#include "om/entity.h"

namespace veldrin::client {
namespace {

using testing::RendererTest;

// Renderer scripts that write what happens to them into the global
// `journal`.
class RenderLuaTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    // Keys have no mod prefix, while components are added with one: "rtest:probe" leads to
    // probe.lua through the key "probe".
    WriteFile("manifest.json", R"({"info": {"version": 3},
      "component_renderers": {
        "probe": "/rtest/renderers/probe.lua",
        "bare": "/rtest/renderers/bare.lua",
        "init_fails": "/rtest/renderers/init_fails.lua",
        "not_callable": "/rtest/renderers/not_callable.lua"},
      "invariant_renderers": {
        "marker": "/rtest/renderers/marker.lua",
        "raises": "/rtest/renderers/raises.lua"}})");
    // A script returns a factory, and the factory returns the object whose methods are called.
    // Writing type(data) shows whether the script was given the data store, as userdata, or its
    // controller, as a table.
    WriteFile("renderers/probe.lua", R"(
      return function()
        return {
          initialize = function(self, render_entity, data)
            table.insert(journal, "initialize " .. render_entity:get_name() .. " " .. type(data))
          end,
          destroy = function(self) table.insert(journal, "destroy") end,
        }
      end)");
    // An object without methods: neither initialize nor destroy is required.
    WriteFile("renderers/bare.lua", "return function() return {} end");
    WriteFile("renderers/init_fails.lua", R"(
      return function()
        return {
          initialize = function() error("initialize failed on purpose") end,
          destroy = function() table.insert(journal, "destroy after failure") end,
        }
      end)");
    WriteFile("renderers/not_callable.lua", "return 42");
    WriteFile("renderers/marker.lua", R"(
      return function(render_entity, config)
        table.insert(journal, "marker " .. config.n .. " " .. render_entity:get_name())
        return {destroy = function(self) table.insert(journal, "marker destroy") end}
      end)");
    // Raises in the factory, so no object exists afterwards, unlike init_fails, whose object is
    // made before its initialize raises.
    WriteFile("renderers/raises.lua",
              "return function() error('invariant renderer raised on purpose') end");
    // Only marker can write to the journal. The others cover a factory that raises, a key without
    // a mod prefix and a name absent from the manifest.
    WriteFile("entities/marked.json", R"({"entity_data": {
      "rtest:raises": {}, "rtest:marker": {"n": 3}, "nocolon": {}, "rtest:unknown": {}}})");
    Reset();
    // Scripts receive these objects as arguments, and luabind can pass only registered classes;
    // get_name needs its binding too.
    luabind::module(L)[luabind::class_<RenderEntity, std::shared_ptr<RenderEntity>>("RenderEntity")
                           .def("get_name", &RenderEntity::GetName),
                       luabind::class_<om::DataStore, std::shared_ptr<om::DataStore>>("DataStore")];
    // Run returns the error text, empty on success. The table must exist before the first renderer
    // is made, since table.insert on nil would raise inside the scripts.
    ASSERT_EQ(Run("journal = {}"), "");
  }

  // Entries are expected to be strings; object_cast throws on a value it cannot convert.
  std::vector<std::string> Journal() {
    std::vector<std::string> entries;
    luabind::object journal = luabind::globals(L)["journal"];
    for (luabind::iterator entry(journal), end; entry != end; ++entry) {
      entries.push_back(luabind::object_cast<std::string>(*entry));
    }
    return entries;
  }
  std::shared_ptr<om::DataStore> Data() { return store_->AllocObject<om::DataStore>(); }
};

TEST_F(RenderLuaTest, RenderersGetTheRenderEntityAndTheData) {
  auto entity = MakeEntity();
  auto renderEntity = Render(entity);
  const std::string name = renderEntity->GetName();
  auto withController = Data();
  ASSERT_EQ(Run("controller = {}"), "");
  withController->SetController(luabind::globals(L)["controller"]);
  entity->AddLuaComponent("rtest:probe", Data());
  entity->AddLuaComponent("probe", Data());  // no mod prefix: no script
  entity->AddLuaComponent("rtest:bare", Data());
  Flush();
  // Three components give one line: the unprefixed one has no script, and bare has no initialize
  // to call.
  EXPECT_EQ(Journal(), std::vector<std::string>{"initialize " + name + " userdata"});
  EXPECT_TRUE(renderEntity->GetComponentRenderer(core::StaticString("probe")));

  // The old renderer is told "destroy" before the new one "initialize".
  entity->AddLuaComponent("rtest:probe", withController);
  Flush();
  // The last line says "table" because the controller set above is passed to the script in place
  // of the data store.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"initialize " + name + " userdata", "destroy",
                                                 "initialize " + name + " table"}));
  entity->RemoveComponent(L, "rtest:probe");
  Flush();
  EXPECT_EQ(Journal().back(), "destroy");
}

TEST_F(RenderLuaTest, ScriptFailuresAreReportedWithTheirLuaMessage) {
  auto entity = MakeEntity();
  auto renderEntity = Render(entity);
  entity->AddLuaComponent("rtest:init_fails", Data());
  entity->AddLuaComponent("rtest:not_callable", Data());
  Flush();
  EXPECT_FALSE(MessagesWith("initialize failed on purpose").empty());
  EXPECT_TRUE(renderEntity->IsValid());
  // The object made before the failure is still told to go.
  renderEntity->Destroy();
  // Exactly one line: the script that returned 42 never produced an object to destroy.
  EXPECT_EQ(Journal(), std::vector<std::string>{"destroy after failure"});
}

TEST_F(RenderLuaTest, InvariantRenderersComeFromTheEntityData) {
  auto entity = MakeEntity("rtest/entities/marked.json");
  auto renderEntity = Render(entity);
  // No Flush is needed, as Render itself makes the invariant renderers. The single line also shows
  // that the three unusable entries do not stop marker.
  EXPECT_EQ(Journal(), std::vector<std::string>{"marker 3 " + renderEntity->GetName()});
  EXPECT_FALSE(MessagesWith("invariant renderer raised on purpose").empty());
  dm::MemoryProfile profile;
  renderEntity->GetMemoryProfile(profile);
  renderEntity->Destroy();
  EXPECT_EQ(Journal().back(), "marker destroy");

  // An entity whose definition cannot be read works without them.
  auto unreadable = Render(MakeEntity("rtest/entities/missing.json"));
  EXPECT_TRUE(unreadable->IsValid());
  // One message exactly, so the missing definition is reported once for the entity.
  EXPECT_EQ(
      MessagesWith("could not find resource for rtest/entities/missing.json. ignoring.").size(),
      1u);
}

}  // namespace
}  // namespace veldrin::client
