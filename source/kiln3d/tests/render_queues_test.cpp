/*
 * Checks how scene nodes are filed for drawing: by material context, then grid cell, then render
 * key, either as single draw records or as slots in a shared instance surface. The fixture
 * registers a node type whose render functions log each call and write the node's x position into
 * the output, so a test sees both that an entry was rewritten and from which position. A
 * material's context ids come from a map the test fills, and released buffers are collected in a
 * list, so no GL is needed for either. Tests add, move or remove nodes, then compare the logged
 * calls, the queues' contents and the slot each node remembers per context.
 */
#include "kiln3d/render_queues.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiln3d/engine_config.h"
#include "kiln3d/grid_spatial_graph.h"
#include "kiln3d/modules.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/tests/scene_fixture.h"

namespace Kiln3D::testing {
namespace {

constexpr int32_t kQueuedType = 92;

struct Call {
  std::string node;
  int32_t context;
  int32_t mask;
  int32_t slot;  // -1 for a singular record
  // Needed to compare whole vectors of calls, so a wrong order or an extra call fails as well.
  bool operator==(const Call& o) const {
    return node == o.node && context == o.context && mask == o.mask && slot == o.slot;
  }
};

// Lets gtest print a call as, for example, {n c1 m12 s-1} instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Call& c) {
  return out << "{" << c.node << " c" << c.context << " m" << c.mask << " s" << c.slot << "}";
}

// Files test renderables of a type with render functions that log their
// calls, under materials whose contexts the test chooses.
class RenderQueuesTest : public SceneTest {
 protected:
  RenderQueuesTest() {
    NodeTypeEntry entry;
    entry.typeString = "Queued";
    entry.renderFunc = [this](SceneNode& node, int32_t c, int32_t mask, DrawRecord& rec) {
      calls.push_back({node.getName(), c, mask, -1});
      // Element 12 of the matrix is the x translation. Keeping it in a field of the record marks
      // which node, at which position, wrote the record last.
      rec.indexCount[0] = static_cast<int32_t>(node._absoluteMatrix.x[12]);
    };
    entry.instancedRenderFunc = [this](SceneNode& node, int32_t c, int32_t mask,
                                       InstanceSurface& surface, int32_t slot) {
      calls.push_back({node.getName(), c, mask, slot});
      surface.instanceStride = 64;
      // An instance takes 16 floats, the 64 bytes of the stride. Slot 1 therefore starts at float
      // 16, and the vector has to hold 32 before that slot is written.
      if (surface.instanceData.size() < static_cast<size_t>(slot + 1) * 16)
        surface.instanceData.resize(static_cast<size_t>(slot + 1) * 16);
      surface.instanceData[static_cast<size_t>(slot) * 16] = node._absoluteMatrix.x[12];
    };
    scene0().registerType(kQueuedType, entry);
    // Looking up an unknown material adds an empty list, which means no contexts.
    queues().setContextIdsOf([this](Resource& material) { return contexts[&material]; });
    // Records the id instead of freeing anything, so tests can use made-up buffer numbers.
    queues().setBufferReleaser([this](uint32_t buffer) { released.push_back(buffer); });
  }

  RenderQueues& queues() { return scene0().renderQueues(); }

  // The contexts are entered before the material is returned, so they are known by the time a node
  // using it is filed.
  Resource* material(const std::string& name, std::vector<uint8_t> ids) {
    auto* m = new TestMaterial(name);
    handles[m] = Modules::resMan().addNonExistingResource(m, false);
    contexts[m] = std::move(ids);
    return m;
  }

  // At x, in the cell of x; mode as _batchMode, geometry and scale for
  // instanced modes.
  SceneNode* add(const std::string& name, Resource* mat, float x, uint32_t mode = 1,
                 float scale = 1.0f, SceneNode* parent = nullptr) {
    TestRenderableTpl tpl(name, Box(0, 0, 0, 1, 1, 1), kQueuedType);
    tpl.trans = Vec3f(x, 0, 0);
    auto* node = new TestRenderable(tpl);
    node->_batchMode = mode;
    // The instanced modes need geometry and scale in their key. All such nodes share one geometry,
    // so their keys differ by material and scale alone.
    if (mode >= 2) {
      node->setKeyGeometry(&geometry);
      node->setKeyModelScale(scale);
    }
    // Without a material the parameter stays unset, which is how a test gets a node that must not
    // be filed.
    if (mat) node->setParamI(SceneNodeParams::MatResI, static_cast<int32_t>(handles[mat]));
    if (scene0().addNode(node, parent ? *parent : root()) == 0) return nullptr;
    // Updates at once, so that the absolute matrix and the grid cell are current when the test
    // looks at the node.
    scene0().updateNodes();
    return node;
  }

  void moveTo(SceneNode& node, float x) {
    node.setTransform(Vec3f(x, 0, 0), Vec3f(), Vec3f(1, 1, 1));
    scene0().updateNodes();
  }

  // Null when the context or the cell has no entry. The result points into the queues' own map, so
  // it is of no use once that entry is erased.
  GridSurfaces* grid(int32_t context, int32_t gridId) {
    ContextSurfaces* c = queues().findContext(context);
    if (!c) return nullptr;
    const auto found = c->find(gridId);
    return found == c->end() ? nullptr : &found->second;
  }

  // Looks under the node's present cell and key. After a move or a material change it therefore
  // finds the new place, not the old one.
  InstanceSurface* surface(int32_t context, const SceneNode& node) {
    GridSurfaces* g = grid(context, node._gridId);
    if (!g) return nullptr;
    const auto found = g->instanceSurfaces.find(node._renderKey);
    return found == g->instanceSurfaces.end() ? nullptr : &found->second;
  }

  std::vector<DrawRecord>* records(int32_t context, const SceneNode& node) {
    GridSurfaces* g = grid(context, node._gridId);
    if (!g) return nullptr;
    const auto found = g->singularSurfaces.find(node._renderKey);
    return found == g->singularSurfaces.end() ? nullptr : &found->second;
  }

  // Slots are kept per context with the id as an unsigned byte, hence the cast. -1 means the node
  // is not filed under that context.
  static int32_t slotOf(const SceneNode& node, int32_t context) {
    for (const auto& [c, slot] : node._batchSlots)
      if (c == static_cast<uint8_t>(context)) return slot;
    return -1;
  }

  std::map<Resource*, std::vector<uint8_t>> contexts;
  std::map<Resource*, uint32_t> handles;
  std::vector<Call> calls;
  std::vector<uint32_t> released;
  TestMaterial geometry{"geometry"};
};

TEST_F(RenderQueuesTest, FilesOnlyDrawableNodesWithAMaterial) {
  Resource* twoContexts = material("two", {1, 2});
  SceneNode* hidden = addGroup(root(), "hidden");
  // The flag sits on the parent, so the second case checks that a child inherits it.
  hidden->setFlags(SceneNodeFlags::NoDraw, false);

  struct Case {
    const char* name;
    Resource* material;
    SceneNode* parent;
    bool filed;
  };
  const Case cases[] = {
      {"no material", nullptr, nullptr, false},
      {"under NoDraw", twoContexts, hidden, false},
      {"drawable", twoContexts, nullptr, true},
  };
  SceneNode* drawable = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    SceneNode* node = add(c.name, c.material, 10, 1, 1.0f, c.parent);
    ASSERT_NE(node, nullptr);
    if (c.filed) drawable = node;
    EXPECT_EQ(node->_batchRegistered, c.filed);
    if (!c.filed) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    // One record per context, each written in full on filing.
    EXPECT_EQ(calls, (std::vector<Call>{{c.name, 1, -1, -1}, {c.name, 2, -1, -1}}));
    for (int32_t context : {1, 2}) {
      std::vector<DrawRecord>* list = records(context, *node);
      ASSERT_NE(list, nullptr);
      ASSERT_EQ(list->size(), 1u);
      EXPECT_EQ((*list)[0].node, node);
      // 10 is the x the node was added at, so the render function ran with an up-to-date matrix.
      // It does not touch the streams, so the -1 below comes from the record's starting state.
      EXPECT_EQ((*list)[0].indexCount[0], 10);
      EXPECT_EQ((*list)[0].streams[3].buffer, -1);
      EXPECT_EQ(slotOf(*node, context), 0);
    }
  }

  // Taking the material away unfiles the node at once.
  ASSERT_NE(drawable, nullptr);
  // Taken before the material goes, to look in the cell the node was filed under.
  const int32_t gridId = drawable->_gridId;
  drawable->setKeyMaterial(nullptr);
  EXPECT_FALSE(drawable->_batchRegistered);
  EXPECT_TRUE(drawable->_batchSlots.empty());
  // The cell itself stays when its last record leaves; just the list for the key is gone.
  EXPECT_TRUE(grid(1, gridId)->singularSurfaces.empty());
}

TEST_F(RenderQueuesTest, InstancesShareOneSurfacePerKey) {
  Resource* mat = material("m", {3});
  SceneNode* a = add("a", mat, 10, 3);
  SceneNode* b = add("b", mat, 20, 3);
  SceneNode* half = add("half", mat, 30, 3, 0.5f);
  SceneNode* noScale = add("noScale", mat, 40, 3, -1.0f);

  InstanceSurface* shared = surface(3, *a);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->members, (std::vector<SceneNode*>{a, b}));
  EXPECT_EQ(slotOf(*a, 3), 0);
  EXPECT_EQ(slotOf(*b, 3), 1);
  // Float 16 is the start of slot 1, which holds b at x 20.
  EXPECT_EQ(shared->instanceData[16], 20.0f);
  EXPECT_TRUE(shared->dirty);
  InstanceSurface* own = surface(3, *half);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, shared);
  EXPECT_EQ(own->members, (std::vector<SceneNode*>{half}));
  // A mesh without its model's scale yet has no valid key.
  EXPECT_FALSE(noScale->_batchRegistered);
  noScale->setKeyModelScale(1.0f);
  EXPECT_TRUE(noScale->_batchRegistered);
  // With scale 1 the third node has the same key as a and b and joins their surface.
  EXPECT_EQ(surface(3, *a)->members.size(), 3u);
}

TEST_F(RenderQueuesTest, RemovingAMemberMovesTheLastIntoItsSlot) {
  Resource* mat = material("m", {3});
  SceneNode* a = add("a", mat, 10, 3);
  SceneNode* b = add("b", mat, 20, 3);
  SceneNode* c = add("c", mat, 30, 3);
  InstanceSurface* s = surface(3, *a);
  // Pretends the surface was uploaded. A dirty flag seen later must then come from the removal,
  // and 77 can be recognised when it is released.
  s->gpuBuffer = 77;
  s->dirty = false;
  // Copied now because the node is removed below and can no longer be asked.
  const int32_t gridId = a->_gridId;
  const RenderKey key = a->_renderKey;

  calls.clear();
  scene0().removeNode(*a);
  EXPECT_EQ(s->members[0], c);
  EXPECT_EQ(slotOf(*c, 3), 0);
  EXPECT_EQ(s->members.size(), 2u);
  EXPECT_TRUE(s->dirty);
  // The node moved into the gap has to write its instance data again at slot 0, with the same mask
  // 12 that a move uses. Without that the slot would still hold the removed node's 10.
  EXPECT_EQ(calls, (std::vector<Call>{{"c", 3, 12, 0}}));
  EXPECT_EQ(s->instanceData[0], 30.0f);
  // The buffer is kept as long as the surface has members.
  EXPECT_TRUE(released.empty());

  // The last member leaving takes the surface and its buffer with it.
  scene0().removeNode(*b);
  scene0().removeNode(*c);
  EXPECT_EQ(grid(3, gridId)->instanceSurfaces.count(key), 0u);
  EXPECT_EQ(released, (std::vector<uint32_t>{77}));
}

// The last record fills the gap here too: c goes from slot 2 to 0 and b keeps 1. Unlike instance
// data, the record is moved whole, so no render function runs.
TEST_F(RenderQueuesTest, RemovingARecordKeepsTheOthersSlots) {
  Resource* mat = material("m", {1});
  SceneNode* a = add("a", mat, 10);
  SceneNode* b = add("b", mat, 20);
  SceneNode* c = add("c", mat, 30);
  std::vector<DrawRecord>* list = records(1, *a);
  const int32_t gridId = a->_gridId;
  const RenderKey key = a->_renderKey;

  calls.clear();
  scene0().removeNode(*a);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].node, c);
  EXPECT_EQ((*list)[0].indexCount[0], 30);
  EXPECT_EQ(slotOf(*c, 1), 0);
  EXPECT_EQ(slotOf(*b, 1), 1);
  EXPECT_TRUE(calls.empty());  // records carry everything with them
  scene0().removeNode(*b);
  scene0().removeNode(*c);
  EXPECT_EQ(grid(1, gridId)->singularSurfaces.count(key), 0u);
}

TEST_F(RenderQueuesTest, MovesRewriteInPlaceOrRefileAcrossCells) {
  Resource* mat = material("m", {1});
  SceneNode* node = add("n", mat, 10);
  SceneNode* other = add("other", mat, 20);
  const int32_t firstCell = node->_gridId;

  calls.clear();
  moveTo(*node, 30);
  EXPECT_EQ(node->_gridId, firstCell);
  // Within the cell the record stays where it is and a partial mask is enough. Crossing into
  // another cell below means filing anew, with the full mask -1.
  EXPECT_EQ(calls, (std::vector<Call>{{"n", 1, 12, -1}}));
  EXPECT_EQ((*records(1, *node))[slotOf(*node, 1)].indexCount[0], 30);

  calls.clear();
  moveTo(*node, 1000);
  ASSERT_NE(node->_gridId, firstCell);
  EXPECT_EQ(calls, (std::vector<Call>{{"n", 1, -1, -1}}));
  // The cell left behind must keep the other node's record and nothing of the one that moved.
  EXPECT_EQ(records(1, *other)->size(), 1u);
  EXPECT_EQ((*records(1, *other))[0].node, other);
  ASSERT_NE(records(1, *node), nullptr);
  EXPECT_EQ((*records(1, *node))[0].node, node);
}

TEST_F(RenderQueuesTest, MaterialChangesMoveRecordsToTheNewContexts) {
  Resource* first = material("first", {1});
  Resource* second = material("second", {2, 4});
  SceneNode* node = add("n", first, 10);

  calls.clear();
  // Setting the material it already has must not cause any refiling.
  node->setParamI(SceneNodeParams::MatResI, static_cast<int32_t>(handles[first]));
  EXPECT_TRUE(calls.empty());

  node->setParamI(SceneNodeParams::MatResI, static_cast<int32_t>(handles[second]));
  EXPECT_EQ(calls, (std::vector<Call>{{"n", 2, -1, -1}, {"n", 4, -1, -1}}));
  // The old context has to be cleared as well, or the node would be drawn under both materials.
  EXPECT_TRUE(grid(1, node->_gridId)->singularSurfaces.empty());
  EXPECT_EQ(records(4, *node)->size(), 1u);
  EXPECT_EQ(slotOf(*node, 1), -1);
  EXPECT_EQ(slotOf(*node, 4), 0);
}

TEST_F(RenderQueuesTest, ContextIdsAboveOneHundredTwentySevenFileUnderTheirOwnId) {
  // The renderer hands out ids up to 253 and draws a context by that id.
  Resource* mat = material("m", {200, 3, 128});
  SceneNode* single = add("single", mat, 10);
  SceneNode* instance = add("instance", mat, 20, 3);
  for (int32_t context : {200, 3, 128}) {
    SCOPED_TRACE(context);
    ASSERT_NE(records(context, *single), nullptr);
    EXPECT_EQ((*records(context, *single))[0].node, single);
    EXPECT_EQ(slotOf(*single, context), 0);
    ASSERT_NE(surface(context, *instance), nullptr);
    EXPECT_EQ(slotOf(*instance, context), 0);
  }
  // 200 read as a signed byte is 200 - 256 = -56, so an entry there would mean the id lost its
  // sign on the way.
  EXPECT_EQ(queues().findContext(-56), nullptr);

  calls.clear();
  moveTo(*single, 30);
  EXPECT_EQ(calls, (std::vector<Call>{
                       {"single", 200, 12, -1}, {"single", 3, 12, -1}, {"single", 128, 12, -1}}));
}

TEST_F(RenderQueuesTest, ShadowOptionRewritesUniformsOfFiledNodes) {
  Resource* mat = material("m", {1});
  add("n", mat, 10);
  add("i", mat, 20, 3);
  add("unfiled", nullptr, 30);
  calls.clear();
  // Rewrites filed nodes with mask 4, a part of the 12 used for moves. The unfiled node must not
  // appear in the calls.
  sceneMan().refreshAllFiled();
  // The order between single records and instances is not part of the expectation, so the calls
  // are sorted by name first.
  std::sort(calls.begin(), calls.end(),
            [](const Call& x, const Call& y) { return x.node < y.node; });
  EXPECT_EQ(calls, (std::vector<Call>{{"i", 1, 4, 0}, {"n", 1, 4, -1}}));
}

TEST(RenderKeyHash, TakesAnyScale) {
  // Made-up addresses: the hash uses their value and never follows them.
  const auto* m = reinterpret_cast<const Resource*>(uintptr_t{0x1000});
  const auto* g = reinterpret_cast<const Resource*>(uintptr_t{0x2000});
  // The expected parts are the addresses shifted right by two, 0x1000 to 0x400 and 0x2000 to
  // 0x800, and the scale times 101 cut to a whole number: 101 for 1.0, and 50 from 50.5 for 0.5.
  EXPECT_EQ(renderKeyHash(m, g, 1.0f), (0x400u ^ 0x800u ^ 101u));
  EXPECT_EQ(renderKeyHash(m, g, 0.5f), (0x400u ^ 0x800u ^ 50u));
  // Converting such values straight to an integer is undefined in C++. Comparing two calls asks
  // that the result be repeatable, whatever it is.
  for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity(), 3e38f, -3e38f})
    EXPECT_EQ(renderKeyHash(m, g, bad), renderKeyHash(m, g, bad)) << bad;

  RenderKey a{nullptr, nullptr, nullptr, 1.0f, 1};
  // Differs from a in owner and stored hash, yet has to count as the same key; a different scale
  // is then enough to tell them apart.
  RenderKey b{nullptr, nullptr, reinterpret_cast<const SceneNode*>(g), 1.0f, 2};
  EXPECT_TRUE(sameRenderKey(a, b));  // owner and hash take no part
  b.modelScale = 0.5f;
  EXPECT_FALSE(sameRenderKey(a, b));
}

}  // namespace
}  // namespace Kiln3D::testing
