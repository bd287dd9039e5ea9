// Regions from a definition: written out, or painted from a model of the
// mod, mirrored in x, and shared per name.
#include "om/region_from_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "csg/cube.h"
#include "csg/region.h"
#include "lib/voxel/tests/qubicle_writer.h"
#include "om/tests/shape_fixture.h"

namespace veldrin::om {
namespace {

// Region tags keep the low 24 bits of a voxel's colour, so the top byte is masked off in the
// checks below: kBlue is expected as 0xff0000 and kRed as 0x0000ff.
constexpr uint32_t kRed = 0xff0000ffu;
constexpr uint32_t kBlue = 0xffff0000u;

// A solid matrix of one colour.
voxel::test::FileMatrix Solid(const std::string& name, csg::Point3i size, csg::Point3i position,
                              uint32_t color) {
  // The matrix needs one colour per voxel, so a size of {4, 1, 1} makes a list of four.
  return {name,
          {size.x, size.y, size.z},
          {position.x, position.y, position.z},
          std::vector<uint32_t>(static_cast<size_t>(size.x * size.y * size.z), color)};
}

// The minimum is inside the block and the maximum is not: (0, 0, 0) to (2, 1, 2) covers 2 * 1 * 2
// = 4 voxels.
csg::Region3 Block(const csg::Point3& min, const csg::Point3& max) {
  return csg::Region3(csg::Cube3(min, max));
}

class RegionFromModelTest : public testing::ShapeTest {
 protected:
  void SetUp() override {
    ShapeTest::SetUp();
    // "wide": x [1, 5) before the mirror; "tall" overlaps it at x 2.
    WriteModFile("models/pair.qb",
                 voxel::test::WriteQubicle({Solid("wide", {4, 1, 1}, {1, 0, 0}, kRed),
                                            Solid("tall", {1, 2, 1}, {2, 0, 0}, kBlue)}));
  }

  // Bad JSON is reported without ending the test, and the load then runs on whatever the node
  // holds. The result may be null.
  dm::SharedRegion3Box Load(const std::string& json) {
    json::Node node;
    std::string error;
    EXPECT_TRUE(json::Node::Parse(json, node, error)) << error;
    return LoadRegionFromJson(node, *store_);
  }
};

TEST_F(RegionFromModelTest, TheRegionOfAModelIsMirroredAboutXZero) {
  // "matrices" limits the region to the matrices it names. Left out, as in the second load, it
  // lets every matrix of the file in.
  const auto wide = Load(R"({"region_from_model": {"model": "shapes/models/pair.qb",
                                                   "matrices": ["wide"]}})");
  ASSERT_TRUE(wide);
  // [1, 5) mirrored is [-5, -1): a translation by -6.
  EXPECT_EQ(wide->Get(), Block({-5, 0, 0}, {-1, 1, 1}));
  // The box may be shared between holders, so its region must not be open to changes by one of
  // them.
  EXPECT_TRUE(wide->Get().IsReadOnly());

  const auto both = Load(R"({"region_from_model": {"model": "shapes/models/pair.qb"}})");
  ASSERT_TRUE(both);
  // "tall" covers x [2, 3), which mirrors to [-3, -2) and is two voxels high. It shares one voxel
  // with "wide", so the union has 4 + 2 - 1 = 5 voxels.
  csg::Region3 expected = Block({-5, 0, 0}, {-1, 1, 1});
  expected.Add(Block({-3, 0, 0}, {-2, 2, 1}));
  EXPECT_EQ(both->Get(), expected);
  // Matrices in file order: the later one's tag wins where they overlap.
  EXPECT_EQ(both->Get().GetTag(csg::Point3(-3, 0, 0)), static_cast<int>(kBlue & 0xffffff));
  // With names given, the list's order counts and not the file's. "wide" is painted last here, and
  // the same voxel turns red.
  const auto reversed = Load(R"({"region_from_model": {"model": "shapes/models/pair.qb",
                                                       "matrices": ["tall", "wide"]}})");
  EXPECT_EQ(reversed->Get().GetTag(csg::Point3(-3, 0, 0)), static_cast<int>(kRed & 0xffffff));
}

TEST_F(RegionFromModelTest, WhatTheJsonGives) {
  // `present` separates a null box from a box with an empty region. A "region" or
  // "region_from_model" entry yields a box even if nothing in it can be used, while a node with
  // neither key yields null.
  const struct {
    const char* name;
    const char* json;
    bool present;
    csg::Region3 region;
  } kCases[] = {
      {"region wins",
       R"({"region": [{"min": {"x": 0, "y": 0, "z": 0}, "max": {"x": 1, "y": 2, "z": 3}}],
                         "region_from_model": {"model": "shapes/models/pair.qb"}})",
       true, Block({0, 0, 0}, {1, 2, 3})},
      {"unreadable region", R"({"region": [{"min": {"x": 0}}]})", true, {}},
      {"region of another kind", R"({"region": "big"})", true, {}},
      {"unknown matrix",
       R"({"region_from_model": {"model": "shapes/models/pair.qb",
                                                   "matrices": ["nope", 4]}})",
       true,
       {}},
      {"neither", R"({"regions": []})", false, {}},
      {"no object", "[1, 2]", false, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto box = Load(c.json);
    ASSERT_EQ(static_cast<bool>(box), c.present);
    if (!box) continue;
    EXPECT_EQ(box->Get(), c.region);
    EXPECT_TRUE(box->Get().IsReadOnly());
  }
}

TEST_F(RegionFromModelTest, AMissingModelFailsTheLoadThatAskedAndTheStoreGoesOn) {
  // The count is taken before the failing load to show that no half-made box stays behind in the
  // store.
  const size_t objects = store_->GetObjectCount();
  EXPECT_ANY_THROW(Load(R"({"region_from_model": {"model": "shapes/models/gone.qb"}})"));
  EXPECT_EQ(store_->GetObjectCount(), objects);
  EXPECT_TRUE(Load(R"({"region_from_model": {"model": "shapes/models/pair.qb"}})"));
}

TEST_F(RegionFromModelTest, ASharedRegionIsLoadedOncePerNameWhileItLives) {
  json::Node node;
  std::string error;
  ASSERT_TRUE(json::Node::Parse(R"({"region_from_model": {"model": "shapes/models/pair.qb",
                                                          "matrices": ["wide"]}})",
                                node, error));
  dm::SharedRegion3Box first = GetSharedRegion("a_region", node, *store_);
  ASSERT_TRUE(first);
  // Another model on disk changes nothing for the name.
  WriteModFile("models/pair.qb",
               voxel::test::WriteQubicle({Solid("wide", {1, 1, 1}, {0, 0, 0}, kRed)}));
  // The name alone decides: as long as `first` is held the same box comes back and the rewritten
  // model isn't looked at.
  EXPECT_EQ(GetSharedRegion("a_region", node, *store_), first);
  const dm::SharedRegion3Box other = GetSharedRegion("b_region", node, *store_);
  EXPECT_NE(other, first);
  // The new name reads the new file, whose single voxel at x [0, 1) mirrors to [-1, 0).
  EXPECT_EQ(other->Get(), Block({-1, 0, 0}, {0, 1, 1}));
  // Nothing to load registers nothing.
  EXPECT_FALSE(GetSharedRegion("c_region", json::Node(), *store_));
  // Once no holder is left the name is loaded again.
  first.reset();
  // `first` was the last holder of the old box, so the name now gives the rewritten model's one
  // voxel in place of the four it had before.
  EXPECT_EQ(GetSharedRegion("a_region", node, *store_)->Get(), Block({-1, 0, 0}, {0, 1, 1}));
}

}  // namespace
}  // namespace veldrin::om
