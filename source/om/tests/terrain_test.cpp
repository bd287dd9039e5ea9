// The terrain component on an entity of a real store with a synchronous
// and a buffered tracer, its configuration files in a test mod read
// through the resource manager.
#include "om/components/terrain.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/exception.h"
#include "core/tests/category_level.h"
#include "core/tests/config_fixture.h"
#include "core/tests/log_file.h"
#include "dm/boxed_trace.h"
#include "dm/map_trace.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "lib/json/node.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "om/terrain_ring_tesselator.h"
#include "om/tests/om_test_support.h"
#include "resources/resource_manager.h"

namespace veldrin::om {
namespace {

namespace fs = std::filesystem;
using csg::Cube3;
using csg::Point3;
using csg::Point3i;
using csg::Region3;
using testing::FieldOf;
using testing::StringBox;
using CubeBox = dm::Boxed<csg::Cube3, 5>;
using RegionBox = dm::Boxed<csg::Region3, 5>;

// The two numbers are trace categories. SetUp registers one tracer under each, and the second
// argument of TraceChanges or TraceTiles picks the tracer that delivers the notice: kSync at the
// moment of the change, kBuffered at the next Flush.
constexpr int kSync = 0;
constexpr int kBuffered = 2;

// Resource paths begin with the mod's folder name, so this one is the file that
// WriteModFile("data/block_types.json", ...) puts below mods/terrain_test.
const char kBlockTypesFile[] = "terrain_test/data/block_types.json";
const char kGenerationFile[] = "terrain_test/data/generation.json";

// The second corner is exclusive: Box(0, 0, 0, 10, 10, 10) holds the voxels 0 to 9 on each axis.
Cube3 Box(double x0, double y0, double z0, double x1, double y1, double z1, int tag = 0) {
  return Cube3(Point3(x0, y0, z0), Point3(x1, y1, z1), tag);
}

// A 4 x 4 grass layer at y = 0, the ring test of a configured tesselator.
csg::Region3i GrassSquare() {
  // Tag 1 is what block_types.json gives to grass. With a dirt border of width 1, the voxel at (0,
  // 0, 0) turns into dirt, tag 2, and the one at (1, 0, 1) stays grass.
  return csg::Region3i(csg::Cube3i(Point3i(0, 0, 0), Point3i(4, 1, 4), 1));
}

class TerrainTest : public veldrin::testing::ConfigFixture {
 protected:
  // The order matters: the configuration is loaded and the mod's files are written before the
  // resource manager is reset, so that it finds them, and the object types are registered before
  // the first object is allocated.
  void SetUp() override {
    ConfigFixture::SetUp();
    Load(core::Config::GetInstance());
    WriteModFile("manifest.json", R"({"info": {"version": 3}})");
    WriteModFile("data/block_types.json",
                 R"({"block_types": {"grass": {"tag": 1}, "dirt": {"tag": 2}}})");
    WriteModFile("data/generation.json",
                 R"({"ring_tesselation": {"grass": [{"width": 1, "name": "dirt"}]}})");
    ResetResources();

    RegisterObjectTypes(store_);
    store_.AddTracer(std::make_shared<dm::TracerSync>("sync"), kSync);
    // The fixture keeps its own pointer to this tracer because the tests decide when it is
    // flushed.
    buffered_ = std::make_shared<dm::TracerBuffered>("buffered", store_);
    store_.AddTracer(buffered_, kBuffered);
    entity_ = store_.AllocObject<Entity>();
    terrain_ = entity_->AddComponent<Terrain>();
  }

  // An existing file is replaced, which lets a test change a configuration midway. The stream is a
  // temporary and closes at the end of its statement, so the text is written out before the
  // function returns.
  void WriteModFile(const std::string& path, const std::string& text) {
    const fs::path file = root_ / "mods" / "terrain_test" / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }
  // The resource manager is one instance for the whole process, so a test that writes or rewrites
  // a mod file calls this before the component reads it.
  static void ResetResources() { res::ResourceManager::GetInstance().Reset(); }

  // Looks the field up by its name in the component's record. The reference points into the
  // terrain, so it must not be used once the terrain is gone.
  RegionBox& Delta(Terrain& terrain) { return *FieldOf<RegionBox>(terrain, "delta_region"); }
  Region3 Solid(Terrain& terrain, const Cube3& where) {
    return terrain.GetTiles()->IntersectCube(where);
  }

  // Declared before the tracer, the entity and the terrain, so it is destroyed after them; all
  // three are made from or for this store.
  dm::Store store_{1, "game"};
  std::shared_ptr<dm::TracerBuffered> buffered_;
  std::shared_ptr<Entity> entity_;
  std::shared_ptr<Terrain> terrain_;
};

TEST_F(TerrainTest, AddingATileSetsBoundsTilesAndTheDeltaStepByStep) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.simulation.terrain, 8);
  std::vector<Region3> deltas;
  const auto sync =
      Delta(*terrain_).TraceChanges("test", kSync)->OnChanged([&](const Region3& value) {
        deltas.push_back(value);
      });
  std::vector<Region3> flushed;
  // The same field traced a second time through the buffered tracer, to compare what each kind of
  // listener gets to see.
  const auto later =
      Delta(*terrain_).TraceChanges("test", kBuffered)->OnChanged([&](const Region3& value) {
        flushed.push_back(value);
      });
  std::vector<Point3i> added;
  const auto tiles = terrain_->TraceTiles("test", kSync)
                         ->OnAdded([&](const Point3i& index, const dm::SharedRegion3iBox&) {
                           added.push_back(index);
                         });

  // Tiles are 32 x 5 x 32 voxels. On x the region covers 0 to 39 and so crosses the border at 32,
  // while 3 rows on y and 10 on z fit into one tile: two tiles, (0, 0, 0) and (1, 0, 0).
  const Region3 region(Box(0, 0, 0, 40, 3, 10, 1));
  terrain_->AddTile(region);

  // The bounds follow the region on x and z, but their top is at 256 and not at the region's own
  // 3.
  EXPECT_EQ(terrain_->GetBounds(), Box(0, 0, 0, 40, 256, 10));
  EXPECT_EQ(added, (std::vector<Point3i>{Point3i(0, 0, 0), Point3i(1, 0, 0)}));
  EXPECT_EQ(terrain_->GetTiles()->GetTileCount(), 2);
  // First the bounding cube, then the region itself through the tiles.
  ASSERT_EQ(deltas.size(), 2u);
  EXPECT_EQ(deltas[0], Region3(Box(0, 0, 0, 40, 256, 10)));
  EXPECT_EQ(deltas[1], region);
  EXPECT_EQ(*Delta(*terrain_), region);
  // The buffered tracer holds its notice back until Flush and then calls once with the value the
  // field has by then. The bounding cube that stood there in between is therefore not seen by this
  // listener.
  EXPECT_TRUE(flushed.empty());
  buffered_->Flush();
  ASSERT_EQ(flushed.size(), 1u);
  EXPECT_EQ(flushed[0], region);

  // One message is expected although the delta was set twice. It counts the cubes of the region,
  // which is still one box even though two tiles share it.
  std::vector<std::string> texts;
  for (const auto& entry : log.Entries()) {
    if (entry.category == "simulation.terrain") texts.push_back(entry.message);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Delta region contains 1 cubes"}));

  // A second tile elsewhere grows the bounds; the top stays.
  terrain_->AddTile(Region3(Box(100, -5, 50, 101, 1, 51)));
  // The bottom drops from 0 to -5, x grows to 101 and z to 51. The new region's top of 1 lies
  // below 256 and changes nothing.
  EXPECT_EQ(terrain_->GetBounds(), Box(0, -5, 0, 101, 256, 51));
  // The query straddles the far corner of the first region, so each axis is cut to its last voxel:
  // 39 on x, 2 on y and 9 on z.
  EXPECT_EQ(Solid(*terrain_, Box(39, 2, 9, 41, 4, 11)), Region3(Box(39, 2, 9, 40, 3, 10)));
}

TEST_F(TerrainTest, WithoutTilesTheBoundsAreUndefined) {
  // An empty region adds no tile.
  terrain_->AddTile(Region3());
  EXPECT_TRUE(terrain_->IsEmpty());
  const char* const kText = "GetBounds is undefined when there are no tiles.";
  // Finding a point on the terrain needs the bounds, so both calls are expected to fail with the
  // same text.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { terrain_->GetBounds(); }, [&] { terrain_->GetPointOnTerrain(Point3(0, 0, 0)); }}) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const core::Exception& e) {
      EXPECT_STREQ(e.what(), kText);
    }
  }
}

TEST_F(TerrainTest, ThePointOnTerrainIsTheFirstFreeVoxelOfItsColumn) {
  terrain_->AddTile(Region3(Box(0, 0, 0, 10, 10, 10)));  // top voxels at y = 9
  terrain_->AddTile(Region3(Box(20, 0, 0, 21, 4, 1)));   // a pillar; bounds reach x = 21
  // The start is rounded and brought into the bounds, then moves down through free voxels or up
  // through solid ones. From (5, 20, 50), z becomes 9, the last voxel inside the bounds, and the
  // fall ends at y = 10, above the top voxel at 9. At x = 15 the bounds hold no ground, so the
  // fall ends at their bottom, y = 0.
  const struct {
    const char* name;
    Point3 from;
    Point3 expected;
  } kCases[] = {
      {"in the air", Point3(5, 50, 5), Point3(5, 10, 5)},
      {"inside the ground", Point3(5, 3, 5), Point3(5, 10, 5)},
      {"rounded to the closest voxel", Point3(4.6, 20.2, 5.4), Point3(5, 10, 5)},
      {"beside the bounds", Point3(5, 20, 50), Point3(5, 10, 9)},
      {"below the bounds", Point3(5, -30, 5), Point3(5, 10, 5)},
      {"above the bounds", Point3(5, 400, 5), Point3(5, 10, 5)},
      {"on the pillar", Point3(20, 100, 0), Point3(20, 4, 0)},
      {"a column without ground falls out of the bounds", Point3(15, 50, 5), Point3(15, 0, 5)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terrain_->GetPointOnTerrain(c.from), c.expected);
  }
}

// Bounds billions of voxels high cost the walk no more than the tiles that
// are there.
TEST_F(TerrainTest, ThePointOnTerrainFallsThroughEmptyRowsATileAtATime) {
  terrain_->AddTile(Region3(Box(0, 0, 0, 4, 1, 4)));
  // The lower field lies 400 million tile rows down, so even a walk that visited each row once
  // would take far too long. The coordinates still fit into a 32-bit int.
  terrain_->AddTile(Region3(Box(0, -2000000000, 0, 2, -1999999999, 4)));
  // The lower box covers x = 0 and 1. A fall at x = 1 therefore stops on top of it at -1999999999,
  // while one at x = 3 passes beside it and ends at the bottom of the bounds, -2000000000.
  const struct {
    const char* name;
    Point3 from;
    Point3 expected;
  } kCases[] = {
      {"onto the upper field", Point3(1, 100, 1), Point3(1, 1, 1)},
      {"from between the two", Point3(1, -1000, 1), Point3(1, -1999999999, 1)},
      {"through a column with no lower tile", Point3(3, -1000, 1), Point3(3, -2000000000, 1)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terrain_->GetPointOnTerrain(c.from), c.expected);
  }
}

// A script's saturated region would make billions of tiles: refused before
// any is made.
TEST_F(TerrainTest, AChangeOverTooManyTilesIsRefusedAndChangesNothing) {
  terrain_->AddTile(Region3(Box(0, 0, 0, 4, 1, 4)));
  const double huge = 1e300;
  // The first two are huge on x and z and on y, with corners far outside the range of an int. The
  // third has ordinary coordinates and is one tile high, but needs 1024 * 1024 = 1048576 tiles.
  const Region3 cases[] = {
      Region3(Box(-huge, 0, -huge, huge, 1, huge)),
      Region3(Box(0, -huge, 0, 1, huge, 1)),
      Region3(Box(0, 0, 0, 32 * 1024, 5, 32 * 1024)),
  };
  for (const Region3& region : cases) {
    EXPECT_THROW(terrain_->AddTile(region), core::Exception);
    // Subtracting is held to the same limit because it, too, creates a tile wherever it reaches
    // and none exists.
    EXPECT_THROW(terrain_->GetTiles()->SubtractRegion(region), core::Exception);
    EXPECT_EQ(terrain_->GetTiles()->GetTileCount(), 1);
    // Unchanged bounds show that the refusal comes before the bounds grow, not just before the
    // tiles are made.
    EXPECT_EQ(terrain_->GetBounds(), Box(0, 0, 0, 4, 256, 4));
  }
  // A large field within the limit is taken.
  terrain_->AddTile(Region3(Box(0, 0, 0, 32 * 256, 5, 32 * 16)));
  // The field needs 256 * 16 = 4096 tiles. The tile from the start of the test is one of them, so
  // the count is not one higher.
  EXPECT_EQ(terrain_->GetTiles()->GetTileCount(), 256 * 16);
}

TEST_F(TerrainTest, ClearingTheTilesReportsTheirBoundsAsTheDelta) {
  terrain_->AddTile(Region3(Box(0, 0, 0, 40, 3, 10)));
  terrain_->GetTiles()->Clear();
  // The delta covers whole tiles, not the voxels that were there: two tiles of 32 x 5 x 32 make 64
  // x 5 x 32. The bounds do not shrink, and the terrain does not count as empty, because the
  // emptied tiles keep their entries.
  EXPECT_EQ(*Delta(*terrain_), Region3(Box(0, 0, 0, 64, 5, 32)));
  EXPECT_EQ(terrain_->GetBounds(), Box(0, 0, 0, 40, 256, 10));
  EXPECT_FALSE(terrain_->IsEmpty());
  EXPECT_EQ(terrain_->GetTiles()->GetCubeCount(), 0);
}

// A notice from inside a change of the tiles that ends the terrain, as a
// script's synchronous trace may: the change stops at that tile, and the
// tiled region, still held, refuses to reach the gone map.
TEST_F(TerrainTest, ATileNoticeThatEndsTheTerrainStopsTheChange) {
  using Tiled = Region3BoxedTiled;
  // 100 voxels on x reach into four tiles, so a change that is stopped at the first one still has
  // others ahead of it.
  const Region3 wide(Box(0, 0, 0, 100, 1, 1));
  struct Change {
    const char* name;
    // Adding and subtracting create tiles, so a trace on the tile map hears them. Clearing and
    // optimizing change tiles that exist already, so there the notice has to come from the tiles
    // themselves.
    bool tilesFirst;  // the tiles are there before, each traced
    std::function<void(Tiled&)> run;
  };
  const Change changes[] = {
      {"add", false, [&](Tiled& t) { t.AddRegion(wide); }},
      {"subtract", false, [&](Tiled& t) { t.SubtractRegion(wide); }},
      {"clear", true, [](Tiled& t) { t.Clear(); }},
      {"optimize", true, [](Tiled& t) { t.OptimizeChangedTiles("test"); }},
  };
  for (const bool destroyEntity : {false, true}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.name) + (destroyEntity ? ", entity destroyed" : ""));
      // Each case needs a new entity and terrain, since the case before ended its own.
      entity_ = store_.AllocObject<Entity>();
      terrain_ = entity_->AddComponent<Terrain>();
      // This pointer keeps the tiled region alive after its terrain is gone, which is the state
      // the checks below look at.
      const std::shared_ptr<Tiled> tiles = terrain_->GetTiles();
      int heard = 0;
      const auto end = [&] {
        ++heard;
        // The fixture's pointer is dropped first; otherwise it would keep the terrain alive after
        // the component or the entity is removed.
        terrain_.reset();
        if (destroyEntity) {
          entity_.reset();
        } else {
          entity_->RemoveComponent(Terrain::kClassName);
        }
      };
      std::vector<std::shared_ptr<dm::Trace>> traces;
      if (change.tilesFirst) {
        // Done before the tiles are traced, so that the filling itself is not heard. It also puts
        // the four tiles into the changed set, which is what the optimize case works through.
        tiles->AddRegion(wide);
        tiles->ForEachTile([&](const Point3i& index, const csg::Region3i&) {
          traces.push_back(
              tiles->FindTile(index)->TraceChanges("test", kSync)->OnChanged([&](const auto&) {
                // The first notice ends the terrain and later ones are ignored, so a count of 1
                // below means that a notice did arrive during the change.
                if (heard == 0) end();
              }));
        });
        ASSERT_EQ(traces.size(), 4u);
      } else {
        traces.push_back(
            terrain_->TraceTiles("test", kSync)->OnAdded([&](const auto&, const auto&) {
              if (heard == 0) end();
            }));
      }
      change.run(*tiles);
      EXPECT_EQ(heard, 1);
      EXPECT_FALSE(terrain_);
      EXPECT_FALSE(tiles->HasTileMap());
      // Flushing here makes the buffered tracer deal with the notices of objects that may be gone,
      // and leaves nothing pending for the next case.
      buffered_->Flush();
    }
  }
}

TEST_F(TerrainTest, BlockTypesAreReadOnce) {
  terrain_->SetBlockTypesConfigFile(kBlockTypesFile);
  EXPECT_EQ(terrain_->GetBlockTypes().Write(), R"({"grass":{"tag":1},"dirt":{"tag":2}})");
  WriteModFile("data/other.json", R"({"block_types": {"sand": {"tag": 5}}})");
  // With the resource manager reset, a second read would return sand. Grass and dirt below
  // therefore come from what the component itself kept, while the path it reports is the new one.
  ResetResources();
  terrain_->SetBlockTypesConfigFile("terrain_test/data/other.json");
  EXPECT_EQ(terrain_->GetBlockTypesConfigFile(), "terrain_test/data/other.json");
  EXPECT_EQ(terrain_->GetBlockTypes().Write(), R"({"grass":{"tag":1},"dirt":{"tag":2}})");

  // A file without block types gives none (and is read again next time).
  const auto entity = store_.AllocObject<Entity>();
  const auto other = entity->AddComponent<Terrain>();
  WriteModFile("data/bare.json", R"({"block_types": 7})");
  ResetResources();
  other->SetBlockTypesConfigFile("terrain_test/data/bare.json");
  EXPECT_EQ(other->GetBlockTypes().Write(), "{}");
}

TEST_F(TerrainTest, TheGenerationFileConfiguresTheTesselator) {
  // The block types go first, because the generation file refers to blocks by name and the names
  // are turned into tags through them: "dirt" becomes 2.
  terrain_->SetBlockTypesConfigFile(kBlockTypesFile);
  terrain_->SetGenerationFile(kGenerationFile);
  EXPECT_EQ(terrain_->GetRingTesselatorConfigFile(), kGenerationFile);
  const csg::Region3i painted =
      terrain_->GetTerrainRingTesselator()->Tesselate(GrassSquare(), nullptr);
  EXPECT_EQ(painted.GetTag(Point3i(0, 0, 0)), 2);
  EXPECT_EQ(painted.GetTag(Point3i(1, 0, 1)), 1);

  // Bad files reach the caller, and the path that failed is not kept.
  WriteModFile("data/unknown.json",
               R"({"ring_tesselation": {"grass": [{"width": 1, "name": "clay"}]}})");
  WriteModFile("data/broken.json", R"({"ring_tesselation": )");
  ResetResources();
  // Three ways to fail: a block name that the block types lack, text that is not complete JSON,
  // and a file that does not exist. After each one the getter must still return the last path that
  // worked.
  const struct {
    const char* path;
    const char* error;  // empty: only that it throws
  } kBad[] = {
      {"terrain_test/data/unknown.json", "Unknown terrain block type: clay"},
      {"terrain_test/data/broken.json", ""},
      {"terrain_test/data/missing.json", ""},
  };
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.path);
    try {
      terrain_->SetGenerationFile(c.path);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      // The exact text is compared where the table gives one. For the other two cases any
      // std::exception will do, whatever its wording.
      if (*c.error) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
    EXPECT_EQ(terrain_->GetRingTesselatorConfigFile(), kGenerationFile);
  }
  // An empty path keeps the configuration it had.
  terrain_->SetGenerationFile(kGenerationFile);
  terrain_->SetGenerationFile("");
  EXPECT_EQ(terrain_->GetRingTesselatorConfigFile(), "");
  EXPECT_EQ(terrain_->GetTerrainRingTesselator()
                ->Tesselate(GrassSquare(), nullptr)
                .GetTag(Point3i(0, 0, 0)),
            2);
}

TEST_F(TerrainTest, JsonLoadsChangeNothing) {
  std::vector<dm::ObjectId> modified;
  // This trace covers the whole store, so a change to any object in it would be noticed, not just
  // one to the terrain's own record.
  const auto trace = store_.TraceStore();
  trace->OnModified([&](dm::ObjectId id) { modified.push_back(id); });
  json::Node node;
  std::string error;
  ASSERT_TRUE(json::Node::Parse(
      R"({"tiles": [1, 2], "block_types_config_file": "x", "bounds": {"min": {"x": 1}}})", node,
      error));
  terrain_->LoadFromJson(node);
  terrain_->FinishLoadFromJson();
  terrain_->RefreshFromJson(node);
  EXPECT_TRUE(modified.empty());
  EXPECT_TRUE(terrain_->IsEmpty());
  EXPECT_EQ(terrain_->GetBlockTypesConfigFile(), "");

  std::ostringstream text;
  text << *terrain_;
  EXPECT_EQ(text.str(), "[Terrain]");
}

TEST_F(TerrainTest, EveryTileIsInTheMemoryProfile) {
  // Two tiles here, as 40 voxels on x cross the border at 32, and one each from the interior and
  // the mined region, add up to the 4 counted at the end.
  terrain_->AddTile(Region3(Box(0, 0, 0, 40, 3, 10)));
  terrain_->GetInteriorTiles()->AddCube(Box(1, 1, 1, 2, 2, 2));
  terrain_->GetMinedRegion()->AddCube(Box(-1, 1, 1, 0, 2, 2));
  dm::MemoryProfile profile;
  terrain_->GetMemoryProfile(profile);
  // The profile groups addresses by type name. The component appears under its own class and under
  // Record at the same address, and its tiles appear under Boxed.
  EXPECT_EQ(profile["Terrain"].count(terrain_.get()), 1u);
  EXPECT_EQ(profile["Record"].count(terrain_.get()), 1u);
  int tiles = 0;
  for (auto* map : {terrain_->GetTiles().get(), terrain_->GetInteriorTiles().get(),
                    terrain_->GetMinedRegion().get()}) {
    map->ForEachTile([&](const Point3i& index, const csg::Region3i&) {
      EXPECT_EQ(profile["Boxed"].count(map->FindTile(index).get()), 1u);
      ++tiles;
    });
  }
  EXPECT_EQ(tiles, 4);
}

// Through a save file into a fresh store: the saved fields come back, the
// tesselator is configured from the saved files, and the water-tight region
// starts empty.
class TerrainSaveLoadTest : public TerrainTest {
 protected:
  void SetUp() override {
    TerrainTest::SetUp();
    // The process id in the name keeps test processes that run at the same time from using the
    // same file.
    file_ = fs::temp_directory_path() / ("om_terrain_" + std::to_string(::getpid()) + ".bin");
    RegisterObjectTypes(loaded_);
  }
  void TearDown() override {
    fs::remove(file_);
    TerrainTest::TearDown();
  }

  // Returns null if a step fails, with the error text set by Save or Load. The entity is found by
  // the id it had in the first store. OnLoaded is left to the caller, so that a test can change
  // files between the load and that call.
  std::shared_ptr<Terrain> SaveAndLoad(std::string& error) {
    if (!store_.Save(file_.string(), error)) return nullptr;
    if (!loaded_.Load(file_.string(), error, objects_, nullptr)) return nullptr;
    const auto entity = loaded_.FetchObject<Entity>(entity_->GetObjectId());
    return entity ? entity->GetComponent<Terrain>() : nullptr;
  }

  fs::path file_;
  dm::Store loaded_{2, "game"};
  // Handed to Load, and a member so that it outlives SaveAndLoad. Declared after loaded_, it is
  // destroyed before that store.
  dm::Store::ObjectMap objects_;
};

TEST_F(TerrainSaveLoadTest, ATerrainComesBackWithItsTilesAndConfiguration) {
  terrain_->SetBlockTypesConfigFile(kBlockTypesFile);
  terrain_->SetGenerationFile(kGenerationFile);
  // From -3 to 40 on x and -3 to 10 on z the region touches 3 x 2 tiles, some of them at negative
  // indices. The next call adds a second tag to a tile that already holds the first.
  terrain_->AddTile(Region3(Box(-3, 0, -3, 40, 3, 10, 1)));
  terrain_->AddTile(Region3(Box(0, 3, 0, 2, 4, 2, 2)));
  terrain_->GetInteriorTiles()->AddCube(Box(1, 1, 1, 2, 2, 2, 5));
  terrain_->GetMinedRegion()->AddCube(Box(-1, 1, 1, 0, 2, 2, 6));
  terrain_->GetWaterTightRegion()->AddCube(Box(0, 0, 0, 3, 3, 3));
  terrain_->GetWaterTightRegionDelta() = Region3(Box(0, 0, 0, 3, 3, 3));

  std::string error;
  const std::shared_ptr<Terrain> loaded = SaveAndLoad(error);
  ASSERT_TRUE(loaded) << error;
  // The tesselator is configured from the saved paths here and not in Load, so this call has to
  // come before the terrain is used.
  loaded_.OnLoaded();

  EXPECT_EQ(loaded->GetBlockTypesConfigFile(), kBlockTypesFile);
  EXPECT_EQ(loaded->GetRingTesselatorConfigFile(), kGenerationFile);
  EXPECT_EQ(loaded->GetBounds(), terrain_->GetBounds());
  EXPECT_EQ(*Delta(*loaded), *Delta(*terrain_));
  EXPECT_EQ(loaded->GetWaterTightRegionDelta().Get(), Region3(Box(0, 0, 0, 3, 3, 3)));
  const Cube3 everywhere = Box(-50, -50, -50, 100, 100, 100);
  const std::pair<std::shared_ptr<Region3BoxedTiled>, std::shared_ptr<Region3BoxedTiled>> kMaps[] =
      {{loaded->GetTiles(), terrain_->GetTiles()},
       {loaded->GetInteriorTiles(), terrain_->GetInteriorTiles()},
       {loaded->GetMinedRegion(), terrain_->GetMinedRegion()}};
  for (const auto& [after, before] : kMaps) {
    EXPECT_EQ(after->GetTileCount(), before->GetTileCount());
    const Region3 held = after->IntersectCube(everywhere);
    const Region3 saved = before->IntersectCube(everywhere);
    EXPECT_EQ(held, saved);
    // Tags need a check of their own because comparing regions ignores them: the first test finds
    // a slice with tag 1 equal to a box with tag 0. Reading each saved cube at its lowest corner
    // covers all of its voxels, as a cube has one tag.
    for (const auto& cube : saved.GetContents()) EXPECT_EQ(held.GetTag(cube.min), cube.tag);
  }
  const auto tile = loaded->GetTiles()->FindTile(Point3i(0, 0, 0));
  ASSERT_TRUE(tile);
  // The tile must belong to the store it was loaded into, not to the one it was saved from.
  EXPECT_EQ(&tile->GetStore(), &loaded_);

  // Not saved: a fresh, empty water-tight region.
  EXPECT_TRUE(loaded->GetWaterTightRegion()->IsEmpty());
  EXPECT_EQ(loaded->GetTerrainRingTesselator()
                ->Tesselate(GrassSquare(), nullptr)
                .GetTag(Point3i(0, 0, 0)),
            2);

  // The loaded tiles report their changes to the delta again.
  loaded->GetTiles()->AddCube(Box(5, 5, 5, 6, 6, 6));
  // The delta holds the latest change alone. It was the terrain's last saved delta before, and is
  // now just the added voxel.
  EXPECT_EQ(*Delta(*loaded), Region3(Box(5, 5, 5, 6, 6, 6)));
}

TEST_F(TerrainSaveLoadTest, AGenerationFileBrokenSinceTheSaveFailsTheLoadThatAsked) {
  terrain_->SetBlockTypesConfigFile(kBlockTypesFile);
  terrain_->SetGenerationFile(kGenerationFile);
  terrain_->AddTile(Region3(Box(0, 0, 0, 4, 1, 4)));
  std::string error;
  const std::shared_ptr<Terrain> loaded = SaveAndLoad(error);
  ASSERT_TRUE(loaded) << error;

  // The path stays as it was saved while the content changes: "mud" is not among the block types.
  // The reset makes OnLoaded read the new text.
  WriteModFile("data/generation.json",
               R"({"ring_tesselation": {"grass": [{"width": 1, "name": "mud"}]}})");
  ResetResources();
  try {
    loaded_.OnLoaded();
    ADD_FAILURE() << "no exception";
  } catch (const core::Exception& e) {
    EXPECT_STREQ(e.what(), "Unknown terrain block type: mud");
  }
  // The loaded content is intact and usable.
  EXPECT_EQ(loaded->GetBounds(), Box(0, 0, 0, 4, 256, 4));
  // Load had filled the tiles and bounds before OnLoaded threw, so the exception costs the terrain
  // none of its content.
  EXPECT_TRUE(loaded->GetTiles()->Contains(Point3(1, 0, 1)));
}

}  // namespace
}  // namespace veldrin::om
