/*
 * Builds instance nodes in the test engine and checks the two ways they hand their copies to the
 * renderer. With instancing, the node has one child whose buffers are sized for the full capacity;
 * without it, unmapping leaves children of at most 32 instances that draw a mesh repeated 32
 * times. The tests write transforms and colours through mapParamV, and the count given to
 * unmapParamV decides how many instances count as present. The fixture supplies one cube and one
 * material registered by hand, so the expected sizes can be worked out on paper.
 */
#include "kiln3d/instance_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kiln3d/attribute_map.h"
#include "kiln3d/render_device.h"
#include "kiln3d/render_queues.h"
#include "kiln3d/renderer.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/tests/recorded_engine.h"
#include "kiln3d/tests/scene_fixture.h"
#include "kiln3d/tests/voxel_content.h"
#include "kiln3d/xml_document.h"

namespace Kiln3D::testing {
namespace {

namespace IP = InstanceNodeParams;

class InstanceNodeTest : public RecordedEngineTest {
 protected:
  InstanceNodeTest() {
    material_ = new TestMaterial("m/instances");
    Modules::resMan().addNonExistingResource(material_, false);
    // Every resource is answered with the single context id 0, whatever it is.
    scene().renderQueues().setContextIdsOf([](Resource&) { return std::vector<uint8_t>{0}; });
    // One cube of 8 vertices and 36 indices.
    VoxelMeshData cube = MeshBox(0, 0, 0, 1, 1, 1, QubicleWord(1, 1, 1));
    // Mesh k spans entry k to entry k + 1, so a single mesh needs two entries: 0 and the total.
    const uint32_t vertexOffsets[] = {0, uint32_t(cube.vertices.size())};
    const uint32_t indexOffsets[] = {0, uint32_t(cube.indices.size())};
    const uint32_t handle = Modules::resMan().addResource(InstanceNodeGeometryResource::kType,
                                                          "cube", ResourceFlags::SkipLoader, true);
    geometry_ =
        static_cast<InstanceNodeGeometryResource*>(Modules::resMan().resolveResHandle(handle));
    // EXPECT, since a fatal ASSERT returns from its function and can't be used in a constructor.
    EXPECT_TRUE(geometry_->loadData(cube.vertices.data(), vertexOffsets, cube.indices.data(),
                                    indexOffsets, 1));
  }

  Scene& scene() { return *Modules::sceneMan().getScene(0); }
  // Goes through the factory and the scene manager, so the node hangs under the scene root, then
  // resolves the handle to reach the concrete class. Callers check the result for null.
  InstanceNode* Add(int32_t maxInstances, InstanceNodeGeometryResource* geometry) {
    InstanceNodeTpl tpl("instances", CountedResourceRef<>(material_), geometry, maxInstances);
    const NodeHandle handle =
        Modules::sceneMan().addNode(InstanceNode::factoryFunc(tpl), scene().getRoot());
    return static_cast<InstanceNode*>(Modules::sceneMan().resolveNodeHandle(handle));
  }
  // Instance i at (i, 0, 0) with colour (i, 0, 0, 1).
  static void Fill(InstanceNode& node, int32_t count) {
    // A transform is 16 floats with the x translation at element 12, so instance 3 writes float 3
    // * 16 + 12 = 60. Only the mapped memory changes; the caller still has to unmap.
    auto* transforms = static_cast<float*>(node.mapParamV(IP::TransformsV));
    auto* colors = static_cast<float*>(node.mapParamV(IP::ColorsV));
    for (int32_t i = 0; i < count; ++i) {
      transforms[i * 16 + 12] = float(i);
      colors[i * 4] = float(i);
      colors[i * 4 + 3] = 1.0f;
    }
  }
  // For fallback children only: the count is read through that class, hence the type check ahead
  // of the cast.
  static std::vector<int32_t> ChildCounts(const InstanceNode& node) {
    std::vector<int32_t> counts;
    for (SceneNode* child : node.getChildren()) {
      EXPECT_EQ(child->getType(), SceneNodeTypes::InstanceWithFallback);
      counts.push_back(static_cast<InstanceNodeWithFallback*>(child)->getInstanceCount());
    }
    return counts;
  }

  TestMaterial* material_ = nullptr;
  InstanceNodeGeometryResource* geometry_ = nullptr;
};

TEST_F(InstanceNodeTest, InstancingChildHoldsEveryInstanceInItsBuffers) {
  InstanceNode* node = Add(10000, geometry_);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->getChildren().size(), 1u);
  auto* child = dynamic_cast<InstanceNodeWithInstancing*>(node->getChildren().front());
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->getType(), SceneNodeTypes::InstanceWithInstancing);
  RenderDevice& device = Modules::renderDevice();
  // Sized for the capacity, not the count in use: 10000 matrices of 64 bytes and 10000 colours of
  // 16 bytes.
  EXPECT_EQ(device.getBufferSize(child->getTransformBuffer()), 640000u);
  EXPECT_EQ(device.getBufferSize(child->getColorBuffer()), 160000u);
  // A clone of its own, which no manager lists.
  EXPECT_NE(child->getGeometry(), geometry_);
  EXPECT_EQ(child->getGeometry()->getIndexCount(), 36u);
  EXPECT_EQ(child->_renderKey.geometry, child->getGeometry());
  EXPECT_EQ(child->_renderKey.modelScale, 1.0f);

  Fill(*node, 2500);
  node->unmapParamV(IP::TransformsV, 2500);
  EXPECT_EQ(child->getInstanceCount(), 2500);
  // Past the capacity is cut to it.
  node->unmapParamV(IP::ColorsV, 20000);
  EXPECT_EQ(child->getInstanceCount(), 10000);

  node->setAABB(BoundingBox(Vec3f(0, 0, 0), Vec3f(2500, 1, 1)), true);
  scene().updateNodes();
  EXPECT_EQ(child->getBBox(), node->getBBox());
  InstanceSurface surface;
  InstanceNodeWithInstancing::describeInstance(*child, 0, RenderUpdate::Everything, surface, 0);
  EXPECT_TRUE(surface.ownInstances);
  EXPECT_EQ(surface.ownInstanceCount, 10000u);
  EXPECT_EQ(surface.streamCount, 3);
  EXPECT_EQ(surface.streams[1].stride, 64);
  EXPECT_EQ(surface.streams[2].stride, 16);
  EXPECT_EQ(surface.indexCount[0], 36);
  EXPECT_EQ(surface.indexCount[1], 36);
  // Nothing goes through uniforms, as the matrices and colours travel in streams 1 and 2.
  EXPECT_EQ(surface.uniformCount, 0);

  // Other arrays are the base's.
  EXPECT_FALSE(Modules::getError());
  EXPECT_EQ(node->mapParamV(2), nullptr);
  EXPECT_TRUE(Modules::getError());
  node->unmapParamV(2, 1);
  EXPECT_TRUE(Modules::getError());
}

TEST_F(InstanceNodeTest, FallbackDrawsBatchesOfThirtyTwo) {
  // Set before Add, because the node has its batch geometry and index buffer ready once it's
  // created.
  Modules::renderDevice().forceNoInstancing(true);
  InstanceNode* node = Add(100, geometry_);
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->getChildren().empty());
  ASSERT_NE(node->getBatchGeometry(), nullptr);
  EXPECT_EQ(node->getBatchGeometry()->getVertexCount(), 32 * geometry_->getVertexCount());
  EXPECT_EQ(node->getBatchGeometry()->getIndexCount(), 32u * 36u);
  EXPECT_NE(node->getInstanceIndexBuffer(), 0u);

  Fill(*node, 70);
  node->unmapParamV(IP::TransformsV, 70);
  EXPECT_EQ(ChildCounts(*node), (std::vector<int32_t>{32, 32, 6}));
  // The last batch starts at instance 64.
  auto* last = static_cast<InstanceNodeWithFallback*>(node->getChildren()[2]);
  // 70 - 64 leaves 6 instances of 16 floats. Colour float 20 is the red of the batch's sixth
  // instance, number 64 + 5 = 69.
  ASSERT_EQ(last->getTransforms().size(), 96u);
  EXPECT_EQ(last->getTransforms()[12], 64.0f);
  EXPECT_EQ(last->getColors()[20], 69.0f);

  scene().updateNodes();
  DrawRecord record;
  InstanceNodeWithFallback::describeDraw(*last, 0, RenderUpdate::Everything, record);
  // A batch that isn't full draws only the first copies of the repeated mesh, here 6 of 32.
  EXPECT_EQ(record.indexCount[0], 6 * 36);
  EXPECT_EQ(record.lastVertex[1], int32_t(6 * geometry_->getVertexCount()) - 1);
  EXPECT_EQ(record.streamCount, 2);
  EXPECT_EQ(record.streams[1].stride, 4);
  ASSERT_EQ(record.uniformCount, 2);
  EXPECT_EQ(record.uniforms[0].count, 6);
  EXPECT_EQ(record.uniforms[1].count, 6);
  EXPECT_EQ(record.vertexLayout, Modules::renderer().vertexLayouts().cubeBatch);

  // Unmapping either array sets the count for the whole node: 33 gives one full batch and one of a
  // single instance.
  node->unmapParamV(IP::ColorsV, 33);
  EXPECT_EQ(ChildCounts(*node), (std::vector<int32_t>{32, 1}));
  node->unmapParamV(IP::ColorsV, 0);
  EXPECT_TRUE(node->getChildren().empty());
  // Removing the node takes its batches and buffers with it.
  node->unmapParamV(IP::ColorsV, 40);
  scene().removeNode(*node);
  // Only the scene root is left.
  EXPECT_EQ(scene().getNodeCount(), 1u);
}

TEST_F(InstanceNodeTest, WithoutGeometryNothingDraws) {
  InstanceNode* node = Add(10, nullptr);
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->getChildren().empty());
  node->unmapParamV(IP::TransformsV, 5);
  EXPECT_TRUE(node->getChildren().empty());
  // An attribute map without entries still gives a template, with a capacity of 0. The pointer
  // takes ownership of it.
  std::unique_ptr<SceneNodeTpl> parsed(InstanceNode::parsingFunc(AttributeMap()));
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(static_cast<InstanceNodeTpl&>(*parsed).maxInstances, 0);
}

}  // namespace
}  // namespace Kiln3D::testing
