/*
 * Builds a Lua host for the side a test runs as: one "game" store on the server, a "game" and a
 * "tmp" store on the client. Each store gets two synchronous tracers and a buffered one, whose
 * traces wait until Flush. Define writes a definition into the test mod and Make turns one into an
 * entity with loaded components, so both need SetUp to have run.
 */
#include "lib/lua/om/tests/side_fixture.h"

#include "core/log.h"
#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "dm/tracer.h"
#include "lib/json/node.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/luabind.h"
#include "lib/lua/om/json_to_lua.h"
#include "lib/lua/om/lua_om.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "om/components/component.h"
#include "om/components/register_object_types.h"
#include "resources/resource_manager.h"

namespace veldrin::lua::om::testing {

namespace {

// fails compares the whole message, not a part of it, and raises at level 2 so that the error
// points at the calling script line. keys sorts its list because pairs promises no order.
const char* const kHelpers = R"(
function fails(text, f, ...)
  local ok, message = pcall(f, ...)
  if ok then error('no error, expected: ' .. text, 2) end
  if tostring(message) ~= text then
    error('error "' .. tostring(message) .. '", expected: ' .. text, 2)
  end
  return true
end
function keys(t)
  local list = {}
  for k in pairs(t) do list[#list + 1] = tostring(k) end
  table.sort(list)
  return table.concat(list, ' ')
end
)";

}  // namespace

std::string SideName(const ::testing::TestParamInfo<Side>& info) {
  return info.param == Side::kServer ? "Server" : "Client";
}

void SideTest::SetUp() {
  ScriptHostTest::SetUp();
  codeLevel_ = log::categories.lua.code.level;
  log::categories.lua.code.level = 1;
  MakeHost();
  lua::testing::WriteModFile(root_, "testmod", "manifest.json", R"({"info": {"version": 3}})");
  lua::testing::InstallFixtureMods(root_);
  luabind::globals(L)["veldrin"] = host_->Require("veldrin.main");
  if (GetParam() == Side::kServer) {
    stores_.push_back(std::make_unique<::veldrin::dm::Store>(1, "game"));
  } else {
    stores_.push_back(std::make_unique<::veldrin::dm::Store>(2, "game"));
    stores_.push_back(std::make_unique<::veldrin::dm::Store>(3, "tmp"));
  }
  for (auto& store : stores_) {
    store->SetInterpreter(host_->GetCallbackThread());
    store->AddTracer(std::make_shared<::veldrin::dm::TracerSync>("native"), 0);
    store->AddTracer(std::make_shared<::veldrin::dm::TracerSync>("sync"), 4);
    buffered_.push_back(std::make_shared<::veldrin::dm::TracerBuffered>("lua", *store));
    store->AddTracer(buffered_.back(), 5);
    ::veldrin::om::RegisterObjectTypes(*store);
  }
  csg::Open(L);
  math::Open(L);
  // The client binds its stores before the classes, the server after.
  if (GetParam() == Side::kClient) {
    for (auto& store : stores_) dm::InstallJsonToLua(L, *store);
  }
  dm::Open(L);
  Open(L);
  if (GetParam() == Side::kServer) dm::InstallJsonToLua(L, Game());
  ASSERT_EQ(Run(kHelpers), "");
}

void SideTest::TearDown() {
  // Lua values that are no longer reachable may still hold guards or objects, so they are
  // collected while the tracers and stores exist. The tracers refer to the stores and are cleared
  // before them.
  luabind::globals(L)["collectgarbage"]();
  buffered_.clear();
  stores_.clear();
  ScriptHostTest::TearDown();
  log::categories.lua.code.level = codeLevel_;
}

void SideTest::Flush() {
  for (auto& tracer : buffered_) tracer->Flush();
}

void SideTest::Define(const std::string& name, const std::string& json) {
  lua::testing::WriteModFile(root_, "testmod", name + ".json", json);
  // A test may define the same name twice; without this the next lookup could return the JSON read
  // earlier.
  res::ResourceManager::GetInstance().ClearJsonCache();
}

std::shared_ptr<::veldrin::om::Entity> SideTest::Make(const std::string& name,
                                                      ::veldrin::dm::Store* store) {
  json::Node definition;
  // The node is copied out because it is used after the callback has returned.
  res::ResourceManager::GetInstance().LookupJson(
      "testmod/" + name + ".json", [&definition](const json::Node& node) { definition = node; });
  // A null store selects the side's game store.
  auto entity = (store ? *store : Game()).AllocObject<::veldrin::om::Entity>();
  entity->SetUri("testmod:" + name);
  std::vector<std::shared_ptr<::veldrin::om::Component>> added;
  for (const json::Node& entry : definition.Get<json::Node>("components", json::Node())) {
    auto component = entity->AddComponent(entry.GetName().c_str());
    EXPECT_TRUE(component) << entry.GetName();
    if (!component) continue;
    component->LoadFromJson(entry);
    added.push_back(component);
  }
  // Finishing waits until all components are added and loaded, so this step can count on siblings
  // that come later in the definition.
  for (const auto& component : added) component->FinishLoadFromJson();
  return entity;
}

}  // namespace veldrin::lua::om::testing
