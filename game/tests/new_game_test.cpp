// A new game of the test game, made by the simulation from a game folder
// that holds the game's configuration and a copy of game/mods.
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/config.h"
#include "core/log.h"
#include "core/tests/config_fixture.h"
#include "core/tests/log_file.h"
#include "csg/point.h"
#include "csg/region.h"
#include "dm/map_iterator.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/lua_headers.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/lua/tests/runtime_fixture.h"
#include "om/components/data_store.h"
#include "om/components/destination.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/components/region_collision_shape.h"
#include "om/components/terrain.h"
#include "om/entity.h"
#include "protocols/tesseract.pb.h"
#include "resources/resource_manager.h"
#include "simulation/client_links.h"
#include "simulation/simulation.h"

namespace veldrin::game::testing {
namespace {

namespace fs = std::filesystem;
using boost::asio::ip::tcp;
using ::veldrin::om::Entity;

constexpr char kWalker[] = "brindlemoor:test:walker";
constexpr char kBlock[] = "brindlemoor:test:block";

class NewGameTest : public veldrin::testing::ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    lua::testing::LoadRuntimeOnce();
    log_ = std::make_unique<veldrin::testing::LogFile>();
    // The server's thread name picks the manifests' server sections; the
    // log names the thread anew when it opens.
    threadName_ = log::GetCurrentThreadName();
    log::SetCurrentThreadName("server");
    const fs::path game = fs::path(VELDRIN_GAME_MODS).parent_path();
    fs::copy_file(game / "brindlemoor.json", RootFile(), fs::copy_options::overwrite_existing);
    fs::copy(game / "mods", root_ / "mods", fs::copy_options::recursive);
  }

  void TearDown() override {
    sim_.reset();
    acceptor_.reset();
    Load(core::Config::GetInstance());
    res::ResourceManager::GetInstance().Reset();
    log_.reset();
    log::SetCurrentThreadName(threadName_);
    ConfigFixture::TearDown();
  }

  // What the server does before its loop: the store, Lua and physics, and
  // the game of "game.main_mod".
  void StartGame() {
    // Passes that idle at most 2 ms keep the tests quick; the tick stays 50.
    Load(core::Config::GetInstance(), {"game.noidle=true"});
    res::ResourceManager::GetInstance().Reset();
    acceptor_ = std::make_unique<tcp::acceptor>(
        io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    sim_ = std::make_unique<simulation::Simulation>(core::Config::GetInstance(),
                                                    res::ResourceManager::GetInstance());
    sim_->GetClients().Listen(*acceptor_, io_);
    sim_->Start();
  }

  void WriteModFile(const std::string& mod, const std::string& path, const std::string& text) {
    lua::testing::WriteModFile(root_, mod, path, text);
  }

  // The entities placed in the world, by uri.
  std::map<std::string, std::vector<std::shared_ptr<Entity>>> Placed() const {
    std::map<std::string, std::vector<std::shared_ptr<Entity>>> placed;
    const auto container = sim_->GetRootEntity()->GetComponent<::veldrin::om::EntityContainer>();
    if (!container) return placed;
    for (const auto& entry : container->GetChildren()) {
      if (const std::shared_ptr<Entity> child = entry.second.lock()) {
        placed[child->GetUri()].push_back(child);
      }
    }
    return placed;
  }

  std::shared_ptr<::veldrin::om::Terrain> Terrain() const {
    return sim_->GetRootEntity()->GetComponent<::veldrin::om::Terrain>();
  }

  // A Lua expression of the server's Lua, as text.
  std::string LuaText(const std::string& expression) {
    lua_State* L = sim_->GetScriptHost()->GetInterpreter();
    const std::string code = "return tostring(" + expression + ")";
    if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
      const std::string error = std::string("error: ") + lua_tostring(L, -1);
      lua_pop(L, 1);
      return error;
    }
    const std::string text = lua_tostring(L, -1);
    lua_pop(L, 1);
    return text;
  }

  // Passes of the running game until a walker moved in the last one with
  // its action suspended beneath a follow path, while every walker's root
  // frame runs; that walker, or none after `limit` passes.
  std::shared_ptr<Entity> RunUntilAWalkerWalks(int limit = 600) {
    const auto walkers = Placed()[kWalker];
    for (int pass = 0; pass < limit; ++pass) {
      std::vector<csg::Point3> before;
      for (const auto& walker : walkers) {
        before.push_back(walker->GetComponent<::veldrin::om::Mob>()->GetLocation());
      }
      sim_->RunPass();
      bool running = true;
      for (const auto& walker : walkers) {
        running = running && LuaText(RootFrame(*walker) + ":get_state()") == "running";
      }
      for (size_t i = 0; running && i < walkers.size(); ++i) {
        if (walkers[i]->GetComponent<::veldrin::om::Mob>()->GetLocation() != before[i] &&
            LuaText(AiController(*walkers[i]) + "._thread:get_suspend_reason()") ==
                "following a path") {
          return walkers[i];
        }
      }
    }
    return nullptr;
  }

  // Lua for the root frame of the walker's AI.
  static std::string RootFrame(const Entity& walker) {
    return AiController(walker) + "._root_frame";
  }
  static std::string AiController(const Entity& walker) {
    return "_veldrin.sim.get_entity(" + std::to_string(walker.GetObjectId()) +
           "):get_component('brindlemoor:ai')";
  }

  // The messages of the log lines that hold `text`.
  std::vector<std::string> LogWith(const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& entry : log_->Entries()) {
      if (entry.message.find(text) != std::string::npos) found.push_back(entry.message);
    }
    return found;
  }

  std::string threadName_;
  std::unique_ptr<veldrin::testing::LogFile> log_;
  boost::asio::io_context io_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::unique_ptr<simulation::Simulation> sim_;
};

// The field is one layer from (-32, 0, -32) to (32, 1, 32): four tiles of
// 32 x 5 x 32, grass inside a rim of dirt one voxel wide.
void ExpectTheField(::veldrin::om::Terrain& terrain, bool rimmed) {
  std::vector<csg::Point3i> indices;
  int area = 0;
  terrain.GetTiles()->ForEachTile([&](const csg::Point3i& index, const csg::Region3i& tile) {
    indices.push_back(index);
    area += tile.GetArea();
  });
  EXPECT_EQ(indices.size(), 4u);
  for (const csg::Point3i& index : {csg::Point3i(-1, 0, -1), csg::Point3i(0, 0, -1),
                                    csg::Point3i(-1, 0, 0), csg::Point3i(0, 0, 0)}) {
    EXPECT_TRUE(terrain.GetTiles()->FindTile(index)) << index;
  }
  EXPECT_EQ(area, 64 * 64);
  EXPECT_EQ(terrain.GetBounds(), csg::Cube3(csg::Point3(-32, 0, -32), csg::Point3(32, 256, 32)));

  const csg::Region3 inside = terrain.GetTiles()->IntersectPoint(csg::Point3(0, 0, 0));
  const csg::Region3 edge = terrain.GetTiles()->IntersectPoint(csg::Point3(-32, 0, 5));
  ASSERT_EQ(inside.GetContents().size(), 1u);
  ASSERT_EQ(edge.GetContents().size(), 1u);
  EXPECT_EQ(inside.GetContents()[0].tag, 1) << "grass";
  EXPECT_EQ(edge.GetContents()[0].tag, rimmed ? 2 : 1) << "dirt on the rim";
}

TEST_F(NewGameTest, MakesTheFieldTheWalkersAndTheBlock) {
  StartGame();
  EXPECT_EQ(sim_->GetScriptHost()->GetErrorCount(), 0);
  EXPECT_TRUE(LogWith("new game:").empty());

  const auto terrain = Terrain();
  ASSERT_TRUE(terrain);
  ExpectTheField(*terrain, true);
  EXPECT_EQ(terrain->GetBlockTypesConfigFile(), "/brindlemoor/terrain/block_types.json");
  EXPECT_EQ(terrain->GetRingTesselatorConfigFile(), "/brindlemoor/terrain/terrain_generation.json");

  auto placed = Placed();
  ASSERT_EQ(placed[kWalker].size(), 3u);
  std::vector<csg::Point3> spots;
  for (const auto& walker : placed[kWalker]) {
    const auto mob = walker->GetComponent<::veldrin::om::Mob>();
    ASSERT_TRUE(mob);
    EXPECT_EQ(mob->GetMobCollisionType(), ::veldrin::om::Mob::HUMANOID);
    EXPECT_EQ(mob->GetParent().lock(), sim_->GetRootEntity());
    spots.push_back(mob->GetLocation());
    for (const char* name : {"model_variants", "render_info", "sensor_list", "destination"}) {
      EXPECT_TRUE(walker->GetComponent(name)) << name;
    }
    const auto destination = walker->GetComponent<::veldrin::om::Destination>();
    ASSERT_TRUE(destination && destination->GetRegion());
    EXPECT_EQ(destination->GetRegion()->Get().GetArea(), 3.0);
    for (const char* name : {"brindlemoor:ai", "brindlemoor:storage"}) {
      const auto component = walker->GetLuaComponent(name);
      ASSERT_TRUE(component) << name;
      EXPECT_EQ(luabind::type(component->GetController()), LUA_TTABLE) << name;
    }
  }
  // Standing on the grass, each on its own spot.
  for (const csg::Point3& spot : spots) EXPECT_EQ(spot.y, 1.0) << spot;
  EXPECT_NE(spots[0], spots[1]);
  EXPECT_NE(spots[1], spots[2]);
  EXPECT_NE(spots[0], spots[2]);

  ASSERT_EQ(placed[kBlock].size(), 1u);
  const auto& block = placed[kBlock][0];
  const auto shape = block->GetComponent<::veldrin::om::RegionCollisionShape>();
  ASSERT_TRUE(shape && shape->GetRegion());
  EXPECT_EQ(shape->GetRegion()->Get().GetArea(), 27.0);
  EXPECT_EQ(shape->GetRegion()->Get().GetBounds(),
            csg::Cube3(csg::Point3(-3, 0, 0), csg::Point3(0, 3, 3)));
  EXPECT_EQ(block->GetComponent<::veldrin::om::Mob>()->GetLocation().y, 1.0);
}

// With the engine's AI the walkers think about the wander activity and walk
// to the places they chose; each stays on the field.
TEST_F(NewGameTest, WalkersWanderOverTheField) {
  StartGame();
  sim_->GetClients().ProcessFinishedUpdate(tesseract::protocol::FinishedUpdate());  // the game runs
  const auto walkers = Placed()[kWalker];
  ASSERT_EQ(walkers.size(), 3u);
  std::vector<csg::Point3> spots;
  for (const auto& walker : walkers) {
    spots.push_back(walker->GetComponent<::veldrin::om::Mob>()->GetLocation());
  }
  std::vector<bool> moved(walkers.size(), false);
  const int startTime = sim_->GetNow();
  for (int pass = 0; pass < 600; ++pass) {
    sim_->RunPass();
    for (size_t i = 0; i < walkers.size(); ++i) {
      const csg::Point3 at = walkers[i]->GetComponent<::veldrin::om::Mob>()->GetLocation();
      EXPECT_EQ(at.y, 1.0) << "walker " << i << " at " << at;
      EXPECT_TRUE(at.x >= -32 && at.x < 32 && at.z >= -32 && at.z < 32)
          << "walker " << i << " at " << at;
      if (at != spots[i]) moved[i] = true;
    }
    if (moved == std::vector<bool>(walkers.size(), true)) break;
  }
  EXPECT_EQ(moved, std::vector<bool>(walkers.size(), true))
      << "in " << (sim_->GetNow() - startTime) << " ms of game time";
  EXPECT_EQ(sim_->GetScriptHost()->GetErrorCount(), 0);
  EXPECT_EQ(LuaText("_veldrin.ai.get_num_compound_actions()"), "3")
      << "a stroll for each walker's root frame";
}

// The page's clock: the root entity's component follows the game time in
// whole seconds at every step.
TEST_F(NewGameTest, TheRootsClockComponentCountsWholeSecondsOfGameTime) {
  StartGame();
  sim_->GetClients().ProcessFinishedUpdate(tesseract::protocol::FinishedUpdate());  // the game runs
  ASSERT_TRUE(sim_->GetRootEntity()->GetLuaComponent("brindlemoor:clock"));
  const std::string seconds =
      "_veldrin.sim.get_entity(1):get_component('brindlemoor:clock'):get_seconds()";
  std::set<std::string> seen;
  while (sim_->GetNow() < 2100) {
    sim_->RunPass();
    EXPECT_EQ(LuaText(seconds), std::to_string(sim_->GetNow() / 1000)) << sim_->GetNow();
    seen.insert(LuaText(seconds));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"0", "1", "2"}));
  EXPECT_EQ(sim_->GetScriptHost()->GetErrorCount(), 0);
}

// Texts that no clean run of the walkers writes.
const char* const kFaults[] = {"thread resumed into non-dead state.", "CHECK failed",
                               "Reference still exists to "};

// A walker destroyed on its way: its AI thread ends at once with the run of
// its frames; the others walk on.
TEST_F(NewGameTest, AWalkerDestroyedWhileItWalksEndsItsAi) {
  StartGame();
  sim_->GetClients().ProcessFinishedUpdate(tesseract::protocol::FinishedUpdate());
  std::string ai;
  {
    const std::shared_ptr<Entity> walker = RunUntilAWalkerWalks();
    ASSERT_TRUE(walker) << "no walker walked";
    ai = AiController(*walker);
  }
  ASSERT_EQ(LuaText("(function() gone_ai = " + ai + " gone_frame = gone_ai._root_frame " +
                    "gone_thread = gone_ai._thread return true end)()"),
            "true");
  const uint32_t frames = lua::ai::ExecutionFrame::GetFrameCount();
  ASSERT_EQ(LuaText("(function() _veldrin.sim.destroy_entity(gone_ai._entity) return true end)()"),
            "true");
  EXPECT_EQ(LuaText("gone_thread:is_finished()"), "true");
  EXPECT_EQ(LuaText("gone_frame:get_state()"), "dead");
  ASSERT_EQ(LuaText("(function() gone_ai, gone_frame, gone_thread = nil collectgarbage() "
                    "collectgarbage() return true end)()"),
            "true");
  EXPECT_LT(lua::ai::ExecutionFrame::GetFrameCount(), frames);

  const auto others = Placed()[kWalker];
  ASSERT_EQ(others.size(), 2u);
  EXPECT_TRUE(RunUntilAWalkerWalks()) << "the others walk on";
  EXPECT_EQ(sim_->GetScriptHost()->GetErrorCount(), 0);
  for (const char* fault : kFaults) EXPECT_TRUE(LogWith(fault).empty()) << fault;
}

// A game that ends while walkers walk: their AI threads are suspended
// beneath native calls that hold frames and units, which the shutdown must
// unwind before Lua closes.
TEST_F(NewGameTest, AGameShutDownWhileWalkersWalkLeavesNoFrameOrUnit) {
  const uint32_t frames = lua::ai::ExecutionFrame::GetFrameCount();
  const uint32_t units = lua::ai::ExecutionUnit::GetUnitCount();
  StartGame();
  sim_->GetClients().ProcessFinishedUpdate(tesseract::protocol::FinishedUpdate());
  ASSERT_TRUE(RunUntilAWalkerWalks()) << "no walker walked";
  EXPECT_GT(lua::ai::ExecutionFrame::GetFrameCount(), frames);
  sim_.reset();
  EXPECT_EQ(lua::ai::ExecutionFrame::GetFrameCount(), frames);
  EXPECT_EQ(lua::ai::ExecutionUnit::GetUnitCount(), units);
  for (const char* fault : kFaults) EXPECT_TRUE(LogWith(fault).empty()) << fault;
}

// Bad content is reported with the file and line where it failed; the rest
// of the world is still made.
struct BadContent {
  const char* name;
  const char* path;  // in the mod "brindlemoor"
  const char* text;
  std::vector<const char*> reported;  // each in one report
  bool rimmed;
  size_t walkers;
};

class BadContentTest : public NewGameTest, public ::testing::WithParamInterface<BadContent> {};

TEST_P(BadContentTest, IsReportedAndTheRestLoads) {
  const BadContent& bad = GetParam();
  WriteModFile("brindlemoor", bad.path, bad.text);
  StartGame();
  EXPECT_GT(sim_->GetScriptHost()->GetErrorCount(), 0);
  for (const char* text : bad.reported) {
    EXPECT_FALSE(LogWith(text).empty()) << text;
  }
  ExpectTheField(*Terrain(), bad.rimmed);
  auto placed = Placed();
  EXPECT_EQ(placed[kWalker].size(), bad.walkers);
  EXPECT_EQ(placed[kBlock].size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    NewGame, BadContentTest,
    ::testing::Values(
        BadContent{"BlockTypesThatAreNoJson",
                   "terrain/block_types.json",
                   "{\n  \"block_types\": {\n    \"grass\": {\"tag\": 1},,\n  }\n}\n",
                   {"new game: configuring the terrain: brindlemoor/lib/new_game.lua:",
                    "brindlemoor/terrain/block_types.json", "(line 3, column"},
                   false,
                   3},
        BadContent{"WalkerNamingAMissingModel",
                   "entities/test/walker.json",
                   R"({"components": {
                     "mob": {"mob_collision_type": "humanoid"},
                     "model_variants": {"default": {"models": ["/brindlemoor/models/gone.qb"]}},
                     "destination": {"region_from_model": {"model": "/brindlemoor/models/gone.qb"}}
                   }})",
                   {"new game: placing walker 1: brindlemoor/lib/new_game.lua:", "gone.qb",
                    "new game: placing walker 3: "},
                   true,
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veldrin::game::testing
