// A small mod set of our own, one archive and one folder, used the way the
// game uses it: aliases, overrides, mixins, mixintos and a voxel model.
#include <gtest/gtest.h>

#include <fstream>

#include "lib/voxel/qubicle_brush.h"
#include "lib/voxel/qubicle_file.h"
#include "lib/voxel/tests/qubicle_writer.h"
#include "resources/sha256.h"
#include "resources/tests/manager_fixture.h"

namespace veldrin::res {
namespace {

using test::ManagerTest;
using test::WriteZip;

// Both tests start from the same two mods, written before the first Manager() call, so a test can
// still change the files. The alias "oak" names a folder, entities/trees/oak, and is answered by
// the file of the same name inside it, oak/oak.json.
class ModSetTest : public ManagerTest {
 protected:
  void SetUp() override {
    // The base game, shipped as an archive.
    WriteZip(
        Mods() / "brindlemoor.smod",
        {{"brindlemoor/manifest.json",
          R"j({"info": {"version": 3},
                   "aliases": {"oak": "file(entities/trees/oak)", "tree_model": "file(models/tree.qb)"}})j"},
         {"brindlemoor/entities/trees/oak/oak.json",
          R"j({"mixins": "file(../tree_base.json)", "name": "oak", "model": "brindlemoor:tree_model",
                   "components": {"health": 10}})j"},
         {"brindlemoor/entities/trees/tree_base.json",
          R"j({"type": "entity", "components": {"health": 5, "burns": true}, "tags": ["tree"]})j"},
         {"brindlemoor/data/loot.json", R"j({"wood": 2})j"},
         {"brindlemoor/models/tree.qb",
          voxel::test::WriteQubicle(
              {{"trunk", {1, 2, 1}, {0, 0, 0}, {0xff103050u, 0xff103050u}}})}});
    // A user's mod in a folder: patches the oak and replaces the loot.
    WriteMod("woodland",
             R"j("overrides": {"/brindlemoor/data/loot.json": "file(data/more_loot.json)"},
                "mixintos": {"brindlemoor:oak": "file(patches/oak.json)"})j");
    WriteModFile("woodland", "data/more_loot.json", R"j({"wood": 5})j");
    // Changes health, adds a tag and, through mixintypes, takes "type" out of the merged oak
    // instead of merging into it.
    WriteModFile(
        "woodland", "patches/oak.json",
        R"j({"components": {"health": 20}, "tags": ["big"], "mixintypes": {"type": "remove"}})j");
  }
};

TEST_F(ModSetTest, TheGameSeesThePatchedContent) {
  EXPECT_EQ(Manager().GetModuleNames(), (std::vector<std::string>{"brindlemoor", "woodland"}));
  EXPECT_TRUE(Manager().IsModified());
  // Health is 5 in the base, 10 in the oak and 20 in the patch, and the patch wins; "burns" still
  // comes from the base. The relative mixin path is written out as a full one.
  EXPECT_EQ(
      Json("brindlemoor:oak"),
      R"j({"mixins":"/brindlemoor/entities/trees/tree_base.json","name":"oak",)j"
      R"j("model":"brindlemoor:tree_model","components":{"health":20,"burns":true},"tags":["big","tree"]})j");
  // Asked for by the archive's path, answered from woodland's file.
  EXPECT_EQ(Json("brindlemoor/data/loot.json"), R"j({"wood":5})j");

  std::string model;
  Manager().LookupJson("brindlemoor:oak",
                       [&](const json::Node& oak) { model = oak.Get<std::string>("model"); });
  // `model` holds the alias text, which the lookup resolves; the file then reports its canonical
  // path.
  const auto file = Manager().LookupQubicleFile(model);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetPath(), "brindlemoor/models/tree.qb");
  const csg::Region3i region = voxel::QubicleBrush(*file).PaintOnce();
  // Two voxels of one colour, stacked in y, become a single cube. Its upper corner lies one past
  // the last voxel, hence (1, 2, 1).
  ASSERT_EQ(region.GetContents().size(), 1u);
  EXPECT_EQ(region.GetBounds(), csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(1, 2, 1)));
  // The colour 0xff103050 without its top byte.
  EXPECT_EQ(region.GetContents()[0].tag, 0x103050);
}

TEST_F(ModSetTest, WithoutTheUsersModTheArchiveIsPristine) {
  // Must come before the first Manager() call, since SetUp has already written the mod.
  std::filesystem::remove_all(Mods() / "woodland");
  std::ifstream in(Mods() / "brindlemoor.smod", std::ios::binary);
  // With the folder mod gone and the digest listed, nothing is left that counts as modified.
  settings_.checksums["brindlemoor"] = Sha256Hex(test::ReadAll(in));
  EXPECT_FALSE(Manager().IsModified());
  EXPECT_EQ(Json("brindlemoor/data/loot.json"), R"j({"wood":2})j");
  // Health is back to the oak's own 10 and "type" is present again. Members that only the base
  // has, "type" and "tags", follow the oak's own.
  EXPECT_EQ(
      Json("brindlemoor:oak"),
      R"j({"mixins":"/brindlemoor/entities/trees/tree_base.json","name":"oak",)j"
      R"j("model":"brindlemoor:tree_model","components":{"health":10,"burns":true},"type":"entity",)j"
      R"j("tags":["tree"]})j");
}

}  // namespace
}  // namespace veldrin::res
