#include "kiln3d/material_groups.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiln3d/modules.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/tests/scene_fixture.h"

namespace Kiln3D::testing {
namespace {

// Queues of a few cells filled by hand, under materials whose handles rise
// in the order they are made.
class MaterialGroupsTest : public CoreModulesTest {
 protected:
  Resource* make(const std::string& name) {
    auto* resource = new TestMaterial(name);
    Modules::resMan().addNonExistingResource(resource, false);
    return resource;
  }

  static RenderKey key(Resource* material, Resource* geometry = nullptr) {
    RenderKey k;
    k.material = material;
    k.geometry = geometry;
    k.modelScale = 1.0f;
    k.hash = renderKeyHash(material, geometry, 1.0f);
    return k;
  }

  std::vector<DrawRecord>& mesh(int32_t cell, Resource* material, Resource* geometry = nullptr) {
    return grids[cell].singularSurfaces[key(material, geometry)];
  }

  // Each group as its material's name and the lists' first-record flags.
  template <typename Group>
  static std::string describe(const Group& group) {
    std::string text = group.material->getName() + ":";
    for (const auto* list : group.lists) text += " " + std::to_string(flagOf(*list));
    return text;
  }
  static int flagOf(const std::vector<DrawRecord>& list) { return list.at(0).flags; }
  static int flagOf(const InstanceSurface& surface) { return surface.flags; }

  std::vector<std::string> meshGroups() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < groups.meshGroupCount(); ++i)
      out.push_back(describe(groups.meshGroup(i)));
    return out;
  }

  ContextSurfaces grids;
  MaterialGroups groups;
};

TEST_F(MaterialGroupsTest, GroupsComeInFirstSeenOrderAndListsInCellOrder) {
  Resource* a = make("a");
  Resource* b = make("b");
  Resource* c = make("c");
  Resource* g1 = make("g1");
  Resource* g2 = make("g2");
  // Made in an order unlike the handles', so the maps' order cannot help.
  mesh(20, c).push_back(DrawRecord{});
  mesh(20, c)[0].flags = 21;
  mesh(20, a, g2).push_back(DrawRecord{});
  mesh(20, a, g2)[0].flags = 23;
  mesh(20, a, g1).push_back(DrawRecord{});
  mesh(20, a, g1)[0].flags = 22;
  mesh(10, b).push_back(DrawRecord{});
  mesh(10, b)[0].flags = 11;
  mesh(10, c).push_back(DrawRecord{});
  mesh(10, c)[0].flags = 12;
  grids[10].lineSurfaces[key(c)].push_back(DrawRecord{});
  grids[10].lineSurfaces[key(c)][0].flags = 13;
  grids[20].instanceSurfaces[key(b, g1)].flags = 24;
  grids[30];  // a cell with empty queues

  const size_t cellCount = grids.size();
  groups.gather(grids, {20, 99, 30, 10});
  EXPECT_EQ(grids.size(), cellCount);  // a missing cell is not made
  EXPECT_EQ(meshGroups(), (std::vector<std::string>{"a: 22 23", "c: 21 12", "b: 11"}));
  ASSERT_EQ(groups.lineGroupCount(), 1u);
  EXPECT_EQ(describe(groups.lineGroup(0)), "c: 13");
  ASSERT_EQ(groups.instanceGroupCount(), 1u);
  EXPECT_EQ(describe(groups.instanceGroup(0)), "b: 24");

  // Pointers into the queues, not copies.
  EXPECT_EQ(groups.meshGroup(2).lists[0], &mesh(10, b));
  const std::vector<DrawRecord>* const* storage = groups.meshGroup(1).lists.data();

  // Another pass forgets the last one, and reuses its storage.
  groups.gather(grids, {10, 20});
  EXPECT_EQ(meshGroups(), (std::vector<std::string>{"b: 11", "c: 12 21", "a: 22 23"}));
  EXPECT_EQ(groups.meshGroup(1).lists.data(), storage);
  groups.gather(grids, {30});
  EXPECT_EQ(groups.meshGroupCount(), 0u);
  EXPECT_EQ(groups.lineGroupCount(), 0u);
  EXPECT_EQ(groups.instanceGroupCount(), 0u);
}

TEST(RenderFilter, SkipsRecordsHoldingEveryBit) {
  for (uint8_t flags = 0; flags < 8; ++flags) {
    EXPECT_FALSE(filteredOut(flags, 0)) << int(flags);
    EXPECT_EQ(filteredOut(flags, 2), (flags & 2) != 0) << int(flags);
    EXPECT_EQ(filteredOut(flags, 6), (flags & 6) == 6) << int(flags);
  }
}

}  // namespace
}  // namespace Kiln3D::testing
