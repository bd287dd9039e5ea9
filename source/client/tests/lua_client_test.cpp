// `_veldrin.client` in a headless client's own Lua state (a null browser,
// the 3-D engine's GL-free core): what scripts find, select, create and
// hook, and what they get for arguments of the wrong kind.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// First: the client's headers include luabind's, which must see the
// engine's smart-pointer support before their templates.
#include "lib/lua/luabind.h"  // NOLINT(build/include_order)

#include "chromium/browser/null_browser.h"
#include "client/client.h"
#include "client/core/authoring_entities.h"
#include "client/core/client_slots.h"
#include "client/lua/client_parts.h"
#include "client/lua/lua_client.h"
#include "client/lua/lua_kept_function.h"
#include "client/lua/script_parts.h"
#include "client/lua_libraries.h"
#include "client/renderer/highlights.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_host.h"
#include "client/tests/client_fixture.h"
#include "client/tests/gl_free_engine.h"
#include "client/ui/browser_routes.h"
#include "client/ui/client_ui.h"
#include "client/ui/selection.h"
#include "client/ui/ui_screens.h"
#include "core/guard.h"
#include "core/slot.h"
#include "core/system.h"
#include "csg/cube.h"
#include "csg/region.h"
#include "dm/boxed.h"
#include "dm/store.h"
#include "dm/types/value_type_names.h"
#include "game_engine/game_engine.h"
#include "game_engine/scene.h"
#include "lib/json/node.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/http_deferred.h"
#include "om/components/data_store.h"
#include "om/components/mob.h"
#include "om/components/region_collision_shape.h"
#include "om/entity.h"
#include "physics/nav_grid.h"
#include "physics/oct_tree.h"

namespace veldrin::client {
namespace {

namespace fs = std::filesystem;
using RenderEntityRef = std::weak_ptr<RenderEntity>;

class LuaClientTest : public testing::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // Made before the client because the client's render host is given this engine below, and
    // TearDown releases them in the opposite order.
    engine_ = std::make_unique<testing::GlFreeEngine>();
    client_ = std::make_unique<Client>();
    // No screen until a test shows one.
    client_->SetShowScreen([](int, bool) {});
    StartGame(*client_, server_);
    // The engine's steps stay off; its scene takes the render entities.
    client_->GetRenderHost().SetProcess(testing::RenderProcessFor(&engine_->Get()));
    // The pointer is borrowed from the client's script host, so it can be fetched only after
    // StartGame and must not be used once `client_` is reset.
    L = client_->GetGameStores().GetScriptHost()->GetInterpreter();
    // Scripts pass `root` as the parent node when they create render entities.
    luabind::globals(L)["root"] = engine_->Get().GetScene("default")->GetRootNode();
    ASSERT_EQ(Run("journal = {}"), "");
  }
  void TearDown() override {
    // The client goes first: its render entities hang in the engine's scene, so the engine must
    // still exist while they are released.
    client_.reset();
    engine_.reset();
    ClientTest::TearDown();
  }

  // Returns "" when the snippet ran, else the error's text, so that one comparison covers both a
  // syntax error and a runtime error. The call is only made if loading succeeded, and either
  // failure leaves exactly one value on the stack, which is popped to keep the stack level. An
  // error value that is neither string nor number has no text and gives "(no text)".
  std::string Run(const std::string& code) {
    if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
      const char* text = lua_tostring(L, -1);
      std::string error = text ? text : "(no text)";
      lua_pop(L, 1);
      return error;
    }
    return "";
  }
  luabind::object Global(const char* name) { return luabind::globals(L)[name]; }
  // T has to match how the binding hands the value out: managed render entities and entities are
  // read as weak pointers, unmanaged render entities and datastores as shared ones. A mismatch
  // makes luabind throw, which fails the test.
  template <typename T>
  T Cast(const char* name) {
    return luabind::object_cast<T>(Global(name));
  }
  // Looks `journal` up afresh on each call, so a script may replace the table with `journal = {}`
  // between two checks. Entries have to be strings.
  std::vector<std::string> Journal() {
    std::vector<std::string> entries;
    for (luabind::iterator entry(Global("journal")), end; entry != end; ++entry) {
      entries.push_back(luabind::object_cast<std::string>(*entry));
    }
    return entries;
  }
  // The caller must keep the returned pointer: the store does not keep the entity alive, as the
  // lookup test shows by resetting its own.
  std::shared_ptr<om::Entity> GameEntity() {
    return client_->GetGameStores().GetStore()->AllocObject<om::Entity>();
  }

  std::unique_ptr<testing::GlFreeEngine> engine_;
  testing::StandInServer server_;
  std::unique_ptr<Client> client_;
  lua_State* L = nullptr;
};

TEST_F(LuaClientTest, EntitiesAreFoundByIdInTheGameStoreAndByAddressInEitherStore) {
  auto game = GameEntity();
  // An object that has a valid game store address but is not an entity, to show that the lookup
  // checks the type as well as the address.
  const auto notEntity = client_->GetGameStores().GetStore()->AllocObject<dm::Region3Box>(1026);
  // An id the game store does not use, so that only the authoring store has it.
  const auto authoring = client_->GetGameStores().GetAuthoringStore()->AllocObject<om::Entity>(900);
  luabind::globals(L)["game_id"] = game->GetObjectId();
  luabind::globals(L)["game_address"] = game->GetObjectAddress();
  luabind::globals(L)["box_address"] = notEntity->GetObjectAddress();
  luabind::globals(L)["tmp_address"] = authoring->GetObjectAddress();
  // A number is looked up in the game store alone, while an address names its store itself. So 900
  // finds nothing although the authoring store has that id, and the address of the same object
  // finds it.
  ASSERT_EQ(Run(R"(
    c = _veldrin.client
    player = c.get_player_id()
    by_id = c.get_entity(game_id)
    by_address = c.get_entity(game_address)
    by_tmp_address = c.get_entity(tmp_address)
    tmp_by_id = c.get_entity(900)
    box = c.get_entity(box_address)
    boolean = c.get_entity(true)
    root = c.get_authoring_root_entity()
    root_again = c.get_authoring_root_entity()
    root_by_address = c.get_entity('object://tmp/1'))"),
            "");
  EXPECT_EQ(Cast<std::string>("player"), "player_1");
  using Ref = std::weak_ptr<om::Entity>;
  EXPECT_EQ(Cast<Ref>("by_id").lock(), game);
  EXPECT_EQ(Cast<Ref>("by_address").lock(), game);
  EXPECT_EQ(Cast<Ref>("by_tmp_address").lock(), authoring);
  // Each is nil for its own reason: an id only the authoring store uses, an address whose object
  // is no entity, and a value that is neither id nor address. None of them raises an error.
  for (const char* none : {"tmp_by_id", "box", "boolean"}) {
    EXPECT_EQ(luabind::type(Global(none)), LUA_TNIL) << none;
  }
  const auto root = client_->GetGameStores().GetAuthoringStore()->FetchObject<om::Entity>(1);
  ASSERT_TRUE(root);
  for (const char* name : {"root", "root_again", "root_by_address"}) {
    EXPECT_EQ(Cast<Ref>(name).lock(), root) << name;
  }
  // Lua holds entities weakly.
  game.reset();
  // `game` was the last strong reference. Both routes have to notice: a new lookup by id finds
  // nothing, and the reference taken earlier reports itself invalid instead of keeping the entity
  // alive.
  EXPECT_EQ(Run("assert(c.get_entity(game_id) == nil and not by_id:is_valid())"), "");
}

TEST_F(LuaClientTest, SelectionAndHighlightsTakeEntityReferencesAndIgnoreOtherValues) {
  const auto entity = GameEntity();
  // Scripts hold entities as weak pointers, so the test passes this one in the same form.
  luabind::globals(L)["e"] = std::weak_ptr<om::Entity>(entity);
  Selection& selection = client_->GetUi()->GetSelection();
  Highlights& highlights = client_->GetScriptParts()->GetHighlights();
  const uint32_t id = entity->GetObjectId();

  ASSERT_EQ(Run("_veldrin.client.select_entity(e, _veldrin.csg.Point3(1, 2, 3))"), "");
  EXPECT_EQ(selection.GetSelectedEntity(), entity);
  // A value that is no entity clears it, in either form.
  ASSERT_EQ(Run("_veldrin.client.select_entity(42)"), "");
  EXPECT_EQ(selection.GetSelectedEntity(), nullptr);
  ASSERT_EQ(Run("_veldrin.client.select_entity(e)"), "");
  EXPECT_EQ(selection.GetSelectedEntity(), entity);
  ASSERT_EQ(Run("_veldrin.client.select_entity({}, _veldrin.csg.Point3(0, 0, 0))"), "");
  EXPECT_EQ(selection.GetSelectedEntity(), nullptr);

  ASSERT_EQ(Run("_veldrin.client.hilight_entity(e, _veldrin.csg.Point3(1, 0, 0))"), "");
  EXPECT_TRUE(highlights.IsHighlighted(id));
  // A value that is no entity is ignored without an error here, unlike the wrong argument to
  // `unhilight_entity` that follows.
  ASSERT_EQ(Run("_veldrin.client.hilight_entity('nope', _veldrin.csg.Point3(1, 0, 0))"), "");
  // Unhighlighting takes the id, never the entity.
  EXPECT_NE(Run("_veldrin.client.unhilight_entity(e)"), "");
  // The call that failed must not have touched the highlight, which the valid call by id then
  // removes.
  EXPECT_TRUE(highlights.IsHighlighted(id));
  luabind::globals(L)["id"] = id;
  ASSERT_EQ(Run("_veldrin.client.unhilight_entity(id)"), "");
  EXPECT_FALSE(highlights.IsHighlighted(id));
}

TEST_F(LuaClientTest, AuthoringEntitiesDatastoresAndContainersLiveInTheAuthoringStore) {
  // `create_datastore` works with and without a starting table. The empty one is counted with
  // `pairs`, which also shows that its data is a table and not nil.
  ASSERT_EQ(Run(R"(
    c = _veldrin.client
    made = c.create_authoring_entity('')
    made_id = made:get_id()
    empty = c.create_datastore()
    given = c.create_datastore({answer = 42})
    empty_count = 0
    for _ in pairs(empty:get_data()) do empty_count = empty_count + 1 end
    answer = given:get_data().answer
    region3 = c.alloc_region3()
    region2 = c.alloc_region2()
    points = c.alloc_point2_map())"),
            "");
  const auto made = Cast<std::weak_ptr<om::Entity>>("made").lock();
  ASSERT_TRUE(made);
  // The entity, the filled datastore and the three allocated containers are all expected to report
  // this same store id.
  EXPECT_EQ(made->GetStore().GetStoreId(), 3);
  EXPECT_EQ(client_->GetUi()->GetAuthoringEntities().GetEntities().count(made->GetObjectId()), 1u);
  EXPECT_EQ(Cast<int>("empty_count"), 0);
  EXPECT_EQ(Cast<int>("answer"), 42);
  EXPECT_EQ(Cast<std::shared_ptr<om::DataStore>>("given")->GetStore().GetStoreId(), 3);
  EXPECT_EQ(Cast<std::shared_ptr<dm::Region3Box>>("region3")->GetStore().GetStoreId(), 3);
  EXPECT_EQ(Cast<std::shared_ptr<dm::Region2Box>>("region2")->GetStore().GetStoreId(), 3);
  EXPECT_EQ(Cast<std::shared_ptr<dm::Point2Map>>("points")->GetStore().GetStoreId(), 3);

  // An id that is no authoring entity does nothing; the entity's own goes.
  const std::weak_ptr<om::Entity> watched = made;
  ASSERT_EQ(Run("c.destroy_authoring_entity(made_id + 1000)"), "");
  EXPECT_FALSE(watched.expired());
  ASSERT_EQ(Run("c.destroy_authoring_entity(made_id)"), "");
  // `made` still holds the entity strongly here, so its removal is read from the map of authoring
  // entities and not from the object's lifetime.
  EXPECT_EQ(client_->GetUi()->GetAuthoringEntities().GetEntities().count(made->GetObjectId()), 0u);
}

TEST_F(LuaClientTest, RenderEntitiesAreSharedPerEntityUnlessUnmanaged) {
  const auto entity = GameEntity();
  const auto box = client_->GetGameStores().GetStore()->AllocObject<dm::Region3Box>(1026);
  const auto authoring = client_->GetGameStores().GetAuthoringStore()->AllocObject<om::Entity>(900);
  luabind::globals(L)["e"] = std::weak_ptr<om::Entity>(entity);
  luabind::globals(L)["address"] = entity->GetObjectAddress();
  luabind::globals(L)["box_address"] = box->GetObjectAddress();
  luabind::globals(L)["tmp_address"] = authoring->GetObjectAddress();
  luabind::globals(L)["other_parent"] = engine_->Get().GetScene("default")->GetRootNode();
  // An entity that has no render entity yet, so the nil parent below is tried where one would have
  // to be made and none could simply be found.
  const auto fresh = GameEntity();
  luabind::globals(L)["fresh"] = std::weak_ptr<om::Entity>(fresh);
  // The two arguments fail differently. A parent that is no render node raises an error, while a
  // second argument that leads to no entity, such as 42, a table, an unused address or false,
  // gives nil. `get_render_entity` also only finds: asked for an entity without a render entity,
  // it returns nil and makes none.
  ASSERT_EQ(Run(R"(
    c = _veldrin.client
    first = c.create_render_entity(root, e)
    second = c.create_render_entity(other_parent, address)
    found = c.get_render_entity(address)
    unmanaged = c.create_unmanaged_render_entity(root, e)
    unmanaged_too = c.create_unmanaged_render_entity(root, address)
    assert(c.get_render_entity(box_address) == nil)
    assert(c.get_render_entity(tmp_address) == nil)
    for _, create in ipairs({c.create_render_entity, c.create_unmanaged_render_entity}) do
      local ok, failure = pcall(create, nil, fresh)
      assert(not ok and failure:find('the parent is no render node'), failure)
    end
    for _, value in ipairs({42, {}, 'object://game/99999', false}) do
      assert(c.create_render_entity(root, value) == nil)
      assert(c.create_unmanaged_render_entity(root, value) == nil)
      assert(c.get_render_entity(value) == nil)
    end)"),
            "");
  const auto first = Cast<RenderEntityRef>("first").lock();
  ASSERT_TRUE(first);
  // The second call named the entity by address instead of by reference and still got the first
  // call's object, as did the lookup and the render host's own record.
  EXPECT_EQ(Cast<RenderEntityRef>("second").lock(), first);
  EXPECT_EQ(Cast<RenderEntityRef>("found").lock(), first);
  EXPECT_EQ(client_->GetRenderHost().GetRenderEntity(entity), first);
  const auto unmanaged = Cast<std::shared_ptr<RenderEntity>>("unmanaged");
  // Kept weakly on purpose: the shared pointer from Cast ends with this statement, so Lua's
  // reference is the only one left for the collection check below.
  RenderEntityRef unmanagedToo = Cast<std::shared_ptr<RenderEntity>>("unmanaged_too");
  ASSERT_TRUE(unmanaged && !unmanagedToo.expired());
  EXPECT_NE(unmanaged, first);
  EXPECT_NE(unmanaged, unmanagedToo.lock());
  EXPECT_TRUE(unmanaged->IsValid());

  // Lua alone keeps an unmanaged one: dropped, it goes.
  ASSERT_EQ(Run("unmanaged_too = nil; collectgarbage('collect')"), "");
  EXPECT_TRUE(unmanagedToo.expired());
  // The teardown's release of the render side leaves what Lua still holds
  // an empty shell, before the engine goes.
  client_->GetRenderHost().DestroyRenderEntities();
  // The object itself is still there, held by this test and by Lua, but it no longer counts as
  // valid. Whoever keeps an unmanaged render entity past this point must check IsValid.
  EXPECT_FALSE(unmanaged->IsValid());
}

TEST_F(LuaClientTest, TheTeardownPassesWhileLuaHoldsRenderEntities) {
  const int32_t before = RenderEntity::GetTotalObjectCount();
  luabind::globals(L)["e"] = std::weak_ptr<om::Entity>(GameEntity());
  ASSERT_EQ(Run(R"(
    kept = _veldrin.client.create_render_entity(root, e)
    shell = _veldrin.client.create_unmanaged_render_entity(root, e)
    promise = _veldrin.client.trace_render_frame()
    promise:on_frame_start('held', function() end))"),
            "");
  const RenderEntityRef shell = Cast<std::shared_ptr<RenderEntity>>("shell");
  client_->Shutdown();
  EXPECT_TRUE(shell.expired());
  EXPECT_EQ(RenderEntity::GetTotalObjectCount(), before);
  // Frames after the game fire nothing of its scripts.
  client_->GetSlots().FireRenderFrameStart(FrameStartInfo{1, 0, 1, 1});
}

TEST_F(LuaClientTest, AStandingRegionRestsOnSolidGroundAndIsFree) {
  // A solid 4 by 1 by 4 floor at the origin in the client's world.
  const auto floor = GameEntity();
  const auto mob = floor->AddComponent<om::Mob>();
  // With the floor at the origin, its region's own coordinates are also world coordinates, so the
  // cases below can be read directly against the cube from (0, 0, 0) to (4, 1, 4).
  mob->MoveTo(csg::Point3(0, 0, 0));
  const auto shape = floor->AddComponent<om::RegionCollisionShape>();
  const auto box = client_->GetGameStores().GetStore()->AllocObject<dm::Region3Box>(1026);
  box->Set(csg::Region3(csg::Cube3(csg::Point3(0, 0, 0), csg::Point3(4, 1, 4))));
  shape->SetRegion(box);
  phys::NavGrid& grid = client_->GetGameServices().GetOctTree()->GetNavGrid();
  // The mob and the shape are handed to the grid after the position and the region are set, so the
  // grid is given a finished floor.
  grid.GetTrackers().TrackComponent(mob);
  grid.GetTrackers().TrackComponent(shape);
  struct Case {
    const char* region;
    bool standable;
  };
  // The floor fills y 0 to 1 over x and z 0 to 4. The first region starts at y 1, right on top,
  // and stands. The second does too, with fractional x edges 0.9 and 3.2 that stay over the floor.
  // The third, y 0 to 1, lies inside the solid floor. The fourth starts at y 3 with air beneath
  // it. The fifth, x and z 6 to 8, is past the floor's edge.
  for (const Case& c : {Case{"Cube3(Point3(1, 1, 1), Point3(3, 2, 3))", true},
                        Case{"Cube3(Point3(0.9, 1, 1), Point3(3.2, 2, 3))", true},
                        Case{"Cube3(Point3(1, 0, 1), Point3(3, 1, 3))", false},
                        Case{"Cube3(Point3(1, 3, 1), Point3(3, 4, 3))", false},
                        Case{"Cube3(Point3(6, 1, 6), Point3(8, 2, 8))", false}}) {
    // The cases write `Point3` bare and get `csg.` put before their `Cube3`, so the snippet
    // declares a local `Point3` for the inner calls.
    const std::string code =
        std::string("local csg = _veldrin.csg\nlocal Point3 = csg.Point3\nresult = ") +
        "_veldrin.client.is_valid_standing_region(csg.Region3(csg." + c.region + "))";
    ASSERT_EQ(Run(code), "") << c.region;
    EXPECT_EQ(Cast<bool>("result"), c.standable) << c.region;
  }
  // In Lua `-1/0` is negative infinity, which no integer can hold. Such a region raises an error
  // instead of answering false.
  EXPECT_NE(Run("local csg = _veldrin.csg\n"
                "_veldrin.client.is_valid_standing_region(csg.Region3(csg.Cube3("
                "csg.Point3(-1/0, 1, 1), csg.Point3(3, 2, 3))))")
                .find("is_valid_standing_region needs coordinates within the integer range"),
            std::string::npos);
}

TEST_F(LuaClientTest, TheUiScreenIsNilUntilOneIsShown) {
  ASSERT_EQ(Run("before = _veldrin.client.get_current_ui_screen()"), "");
  EXPECT_EQ(luabind::type(Global("before")), LUA_TNIL);
  // Set from the native side, so the script's answer shows that the lookup reads the client's
  // current screen and turns it into its name.
  client_->GetUi()->GetScreens().SetCurrentUIScreen(kLoadingScreen, false);
  ASSERT_EQ(Run("after = _veldrin.client.get_current_ui_screen()"), "");
  EXPECT_EQ(Cast<std::string>("after"), "loading_screen");
}

// The services' tables come in a fixed order: each may use the ones before.
TEST_F(LuaClientTest, TheLibrariesOpenInTheirOrder) {
  lua::ScriptHost other("other");
  lua_State* S = other.GetInterpreter();
  // `__newindex` fires only for keys the table does not have yet. That records each new name in
  // the order it is set, and `rawset` stores the value without calling the hook again. Names
  // already in `_veldrin` before this point would not be recorded, so the hook has to be in place
  // before the libraries open.
  ASSERT_EQ(luaL_dostring(S, R"(
      opened = {}
      _veldrin = _veldrin or {}
      setmetatable(_veldrin, {__newindex = function(t, k, v)
        opened[#opened + 1] = k
        rawset(t, k, v)
      end}))"),
            0);
  OpenLuaLibraries(S, client_->GetGameStores(), *client_->GetGameServices().GetOctTree(),
                   client_->GetCoreReactor());
  std::vector<std::string> opened;
  for (luabind::iterator name(luabind::globals(S)["opened"]), end; name != end; ++name) {
    opened.push_back(luabind::object_cast<std::string>(*name));
  }
  // The remote calls also set their two entries in `_veldrin`.
  const std::vector<std::string> expected = {"csg",    "math",     "om",        "dm",    "renderer",
                                             "client", "physics",  "res",       "voxel", "rpc",
                                             "call",   "call_obj", "analytics", "audio"};
  EXPECT_EQ(opened, expected);
}

// Another state reaches no client until it carries this one's parts, and
// none once the client is gone.
TEST_F(LuaClientTest, TheTablesReachOnlyTheClientWhosePartsTheirStateCarries) {
  // A screen is shown first so that a state which reaches the client answers "loading_screen",
  // which cannot be confused with nil or an error.
  client_->GetUi()->GetScreens().SetCurrentUIScreen(kLoadingScreen, false);
  lua::ScriptHost other("other");
  lua_State* S = other.GetInterpreter();
  // Opening the tables alone links the state to no client; that takes SetClientParts below.
  lua::client::Open(S);
  // The screen's name, or the error's text.
  const auto screen = [S] {
    // Success and failure both leave one value on top, the result or the error message, so the
    // same read and pop serve both. A nil result has no text and becomes "nil".
    luaL_dostring(S, "return _veldrin.client.get_current_ui_screen()");
    const char* text = lua_tostring(S, -1);
    const std::string answer = text ? text : "nil";
    lua_pop(S, 1);
    return answer;
  };
  const std::string noClient = "get_current_ui_screen: there is no client";
  EXPECT_NE(screen().find(noClient), std::string::npos);
  lua::client::SetClientParts(S, client_->GetLuaParts());
  EXPECT_EQ(screen(), "loading_screen");
  // The other state still carries the parts of the client destroyed here. The call must end in the
  // same Lua error as before they were set, not reach into a dead object.
  client_.reset();
  EXPECT_NE(screen().find(noClient), std::string::npos);

  // A client not yet initialized has no routes to hand a handler to.
  Client bare;
  // `bare` is constructed but never started, so its parts lead to a client and the failure is a
  // different one from "there is no client".
  lua::client::SetClientParts(S, bare.GetLuaParts());
  ASSERT_NE(luaL_dostring(S, "_veldrin.client.set_route_handler('early', function() end)"), 0);
  EXPECT_NE(
      std::string(lua_tostring(S, -1)).find("set_route_handler: the client is not initialized"),
      std::string::npos);
  lua_pop(S, 1);
}

TEST_F(LuaClientTest, ImageNamesAreOnePlainFileNameInTheirFolder) {
  const fs::path saved = core::System::GetInstance().GetTempDirectory() / "saved_objects";
  // The doubled backslash leaves `\0` for Lua to read, so the image data has a zero byte in its
  // middle.
  ASSERT_EQ(Run("_veldrin.client.save_offscreen_image('icon', 'png\\0bytes')"), "");
  std::ifstream in(saved / "icon.png", std::ios::binary);
  // The length is given because a plain literal would end at the zero byte: 3 bytes of "png", the
  // zero and 5 of "bytes" make 9. A save that treated the data as a C string would write only 3.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("png\0bytes", 9));
  // These cover a step to the parent folder, a subfolder, an absolute path, the bare parent name
  // and the empty name. Both image functions must refuse each of them with an error.
  for (const char* name : {"../icon", "a/b", "/tmp/icon", "..", ""}) {
    const std::string quoted = std::string("'") + name + "'";
    EXPECT_NE(Run("_veldrin.client.save_offscreen_image(" + quoted + ", 'x')")
                  .find("is no plain file name"),
              std::string::npos)
        << name;
    EXPECT_NE(Run("_veldrin.client.snap_screenshot(" + quoted + ")").find("is no plain file name"),
              std::string::npos)
        << name;
  }
  // This is where '../icon' would have landed, one level above the image folder. The refusal must
  // come before anything is written.
  EXPECT_FALSE(fs::exists(saved.parent_path() / "icon.png"));
  // Without a renderer a screenshot names no file, and an icon is answered
  // with "" at once.
  ASSERT_EQ(Run(R"(
    shot = _veldrin.client.snap_screenshot('shot')
    _veldrin.client.generate_icon('rtest/entities/cube.json', function(path)
      icon = path
    end))"),
            "");
  EXPECT_EQ(Cast<std::string>("shot"), "");
  // Nothing is pumped between the call and this check, so the callback must have run before the
  // script ended.
  EXPECT_EQ(Cast<std::string>("icon"), "");
}

TEST_F(LuaClientTest, FrameHooksRunPerFiringUntilDestroyed) {
  // The 'start' hook adds 'late' while the slot is firing, and the global `late` flag makes it do
  // so only once. The 'fails' hook sits among the others to show that an error does not stop them,
  // and the final assert shows that each `on_` call returns the promise for chaining.
  ASSERT_EQ(Run(R"(
    c = _veldrin.client
    promise = c.trace_render_frame()
    same = promise
      :on_frame_start('start', function(now, alpha, dt, wall)
        table.insert(journal, string.format('start %d %.2f %d %d', now, alpha, dt, wall))
        if not late then
          late = true
          promise:on_frame_start('late', function(now) table.insert(journal, 'late ' .. now) end)
        end
      end)
      :on_frame_start('fails', function() error('hook failed on purpose') end)
      :on_frame_finished('finished', function(now) table.insert(journal, 'finished ' .. now) end)
      :on_server_tick('tick', function(now) table.insert(journal, 'tick ' .. now) end)
    assert(rawequal(same, promise) or same == promise))"),
            "");
  ClientSlots& slots = client_->GetSlots();
  slots.FireRenderFrameStart(FrameStartInfo{100, 0.25f, 16, 17});
  slots.FireRenderFrameFinished(FrameStartInfo{100, 0.25f, 16, 17});
  slots.FireServerTick(5000);
  slots.FireRenderFrameStart(FrameStartInfo{116, 0.5f, 16, 15});
  // 'late' was added during the firing at 100 and is missing from it; it first runs at 116. A hook
  // added from within a hook therefore waits for the next firing.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"start 100 0.25 16 17", "finished 100",
                                                 "tick 5000", "start 116 0.50 16 15", "late 116"}));

  // A destroyed promise still accepts `on_frame_start` and returns a value, but the hook is never
  // called, nor are the earlier ones: the new journal stays empty through a frame and a tick.
  ASSERT_EQ(Run(R"(
    journal = {}
    again = promise:destroy():on_frame_start('after', function() table.insert(journal, 'x') end)
    assert(again ~= nil))"),
            "");
  slots.FireRenderFrameStart(FrameStartInfo{132, 1, 16, 16});
  slots.FireServerTick(5050);
  EXPECT_EQ(Journal(), std::vector<std::string>{});
}

// The host's message handler runs beneath every hook's call: a failure
// reaches the error callback with its text and traceback, then as the
// native failure it becomes (each text once), the next hook still runs, and
// each firing leaves the callback thread's stack as it found it.
TEST_F(LuaClientTest, AFailingHookIsReportedWithItsTracebackAndLeavesTheStackAsItWas) {
  ASSERT_EQ(Run(R"(
    hooks = _veldrin.client.trace_render_frame()
      :on_frame_start('fails', function() error('hook failed on purpose') end)
      :on_frame_start('counts', function(now) table.insert(journal, 'ran ' .. now) end))"),
            "");
  lua::ScriptHost& host = *client_->GetGameStores().GetScriptHost();
  std::vector<lua::ErrorRecord> reports;
  host.SetNotifyErrorCb([&](const lua::ErrorRecord& record) { reports.push_back(record); });
  const int errors = host.GetErrorCount();
  lua_State* thread = host.GetCallbackThread();
  // Hooks run on the callback thread's stack. A value left behind at each firing would add up
  // frame after frame, so the height is compared after two failing firings.
  const int top = lua_gettop(thread);

  client_->GetSlots().FireRenderFrameStart(FrameStartInfo{100, 1, 16, 16});
  client_->GetSlots().FireRenderFrameStart(FrameStartInfo{116, 1, 16, 16});

  EXPECT_EQ(lua_gettop(thread), top);
  // 'counts' was registered after 'fails', so an entry for both frames means that the failure cut
  // neither firing short.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"ran 100", "ran 116"}));
  EXPECT_EQ(host.GetErrorCount(), errors + 2);
  ASSERT_EQ(reports.size(), 2u);  // the same text is reported once
  EXPECT_NE(reports[0].summary.find("hook failed on purpose"), std::string::npos);
  EXPECT_NE(reports[0].backtrace.find("stack traceback:"), std::string::npos);
  EXPECT_NE(reports[0].backtrace.find("in function 'error'"), std::string::npos);
  EXPECT_EQ(reports[1].summary, "c++ exception: lua runtime error");
}

// Frame and tick hooks, staged-scene steps and route handlers are kept
// functions: without filtering, a failure reaches the slot's caller.
TEST_F(LuaClientTest, AKeptFunctionsFailureReachesItsCallerOnlyWithoutFiltering) {
  for (const bool filtering : {true, false}) {
    SCOPED_TRACE(filtering ? "filtered" : "passed on");
    // The option is loaded before the host is made, and each pass gets its own host, so neither
    // pass sees the other's setting or reports.
    Load(core::Config::GetInstance(),
         {std::string("lua.filter_exceptions=") + (filtering ? "true" : "false")});
    lua::ScriptHost host("client");
    lua_State* S = host.GetInterpreter();
    std::vector<std::string> reports;
    host.SetNotifyErrorCb(
        [&](const lua::ErrorRecord& record) { reports.push_back(record.summary); });
    ASSERT_EQ(luaL_dostring(S, "function fails(now) error('kept failed at ' .. now) end"), 0);
    // Declared after the host so that it is destroyed before it: the kept function refers into the
    // host's Lua state.
    const lua::client::KeptFunction kept(S, luabind::globals(S)["fails"]);
    lua_State* thread = host.GetCallbackThread();
    const int top = lua_gettop(thread);
    core::Slot<int> tick("kept tick");
    // The guard is declared last and so ends first, taking the callback out of the slot before the
    // slot and the captured `kept` are gone.
    const core::Guard registration = tick.Register([&kept](const int& now) { kept(now); });

    if (filtering) {
      EXPECT_NO_THROW(tick.Fire(7));
    } else {
      EXPECT_THROW(tick.Fire(7), std::exception);
    }

    // Filtering decides only whether the exception leaves Fire. The stack height and the two
    // reports, first the Lua text and then the native failure, are the same either way.
    EXPECT_EQ(lua_gettop(thread), top);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("kept failed at 7"), std::string::npos) << reports[0];
    EXPECT_EQ(reports[1], "c++ exception: lua runtime error");
  }
  // The configuration is shared by the whole process, so it is loaded again without the override
  // to keep the last pass's `false` from reaching later tests.
  Load(core::Config::GetInstance());
}

TEST_F(LuaClientTest, AFreedFramePromiseIsSkippedEvenFromItsOwnHook) {
  // The second hook drops both promises and forces a collection while the slot is still firing, so
  // a promise is freed in the middle of its own callback. The slot must get through the rest of
  // that firing without using either.
  ASSERT_EQ(Run(R"(
    other = _veldrin.client.trace_render_frame()
    other:on_frame_start('other', function() table.insert(journal, 'other') end)
    own = _veldrin.client.trace_render_frame()
    own:on_frame_start('drops itself', function()
      table.insert(journal, 'own')
      own = nil
      other = nil
      collectgarbage('collect')
    end))"),
            "");
  ClientSlots& slots = client_->GetSlots();
  slots.FireRenderFrameStart(FrameStartInfo{100, 1, 16, 16});
  slots.FireRenderFrameStart(FrameStartInfo{116, 1, 16, 16});
  const std::vector<std::string> journal = Journal();
  // `other` may or may not run before `own` drops it, never afterwards.
  ASSERT_FALSE(journal.empty());
  // 'own' runs in the first firing and frees its promise there, so the second firing must not add
  // another entry.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "own"), 1);
  EXPECT_LE(std::count(journal.begin(), journal.end(), "other"), 1);
}

TEST_F(LuaClientTest, RouteHandlersAnswerThePagesRequestsOfTheirName) {
  ASSERT_EQ(Run(R"(
    c = _veldrin.client
    c.set_route_handler('echo', function(path, query, deferred)
      before = tostring(deferred)
      deferred:add_header('X-Test', 'yes')
      deferred:resolve_with_content(path .. ' ' .. query.q, 'text/plain')
      after = tostring(deferred)
    end)
    c.set_route_handler('fails', function(path, query, deferred) error('route failed on purpose') end)
    c.set_route_handler('call', function(path, query, deferred)
      table.insert(journal, 'lua call')
    end)
    c.set_route_handler('file', function(path, query, deferred)
      deferred:resolve_with_local_file(query.q)
    end))"),
            "");
  // Plays the page's part: it sends the request, then works off the browser jobs, so the handler
  // has had its turn when the deferred is returned. Its state can then be checked at once.
  const auto request = [this](const std::string& path, const std::string& q = "v") {
    BrowserRoutes::Request request;
    request.path = path;
    request.query.Set("q", q);
    auto deferred = std::make_shared<rpc::HttpDeferred>(path);
    client_->GetBrowserRoutes().BrowserRequest(request, deferred);
    client_->ProcessBrowserJobs();
    return deferred;
  };
  const auto echoed = request("/r/echo/x");
  // Asserted before Done is used, because the expectations inside the callback would not be
  // checked if the deferred had never resolved.
  ASSERT_EQ(echoed->GetState(), core::DeferredBase::State::Resolved);
  echoed->Done([](const rpc::HttpResponse& response) {
    EXPECT_EQ(response.code, 200);
    // The handler is chosen by the name after "/r/" but receives the whole path, so the answer is
    // "/r/echo/x", a space and the default query value "v".
    EXPECT_EQ(response.content, "/r/echo/x v");
    EXPECT_EQ(response.mimeType, "text/plain");
  });
  EXPECT_NE(Cast<std::string>("before").find(" state: initialized]"), std::string::npos)
      << Cast<std::string>("before");
  // `rfind` with position 0 can only match at the start, which makes this a test for the prefix.
  EXPECT_EQ(Cast<std::string>("before").rfind("[[deferred ", 0), 0u);
  EXPECT_NE(Cast<std::string>("after").find(" state: resolved]"), std::string::npos);

  // A failing handler leaves the page waiting; the built-in route wins.
  EXPECT_TRUE(core::DeferredBase::IsWaiting(request("/r/fails/x")->GetState()));
  request("/r/call/x");
  // The script did register a handler for 'call', and it would have written to the journal; an
  // empty journal shows that it was never reached.
  EXPECT_EQ(Journal(), std::vector<std::string>{});

  // The confined file answer serves the data folder's files and nothing
  // outside the mods and the data folder.
  const fs::path data = core::System::GetInstance().GetTempDirectory();
  std::ofstream(data / "page.txt") << "page";
  // A neighbour of the test's root folder, named after that folder so that tests with different
  // roots do not share the file.
  const fs::path outsideFile = root_.parent_path() / (root_.filename().string() + "_outside.txt");
  std::ofstream(outsideFile) << "secret";
  const auto served = request("/r/file/x", (data / "page.txt").string());
  ASSERT_EQ(served->GetState(), core::DeferredBase::State::Resolved);
  served->Done([](const rpc::HttpResponse& response) { EXPECT_EQ(response.content, "page"); });
  // The same file is asked for in two spellings: by its own path, and by one that begins in the
  // data folder and climbs out with relative steps. The second would pass a check that only
  // compared the start of the path, so both must be rejected with 403.
  for (const fs::path& outside : {outsideFile, data / fs::relative(outsideFile, data)}) {
    const auto refused = request("/r/file/x", outside.string());
    ASSERT_EQ(refused->GetState(), core::DeferredBase::State::Rejected) << outside;
    refused->Fail([](const rpc::HttpError& error) { EXPECT_EQ(error.code, 403); });
  }
  // The file lies outside the test's root folder, so it is removed here by hand.
  fs::remove(outsideFile);
}

}  // namespace
}  // namespace veldrin::client
