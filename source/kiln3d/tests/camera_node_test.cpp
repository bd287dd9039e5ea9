/*
 * Checks the camera node from its parameters to the screen. Setting a plane, the view size or the
 * projection kind marks the node dirty, and the next scene update rebuilds the projection that
 * worldToScreen and the frustum work with. Tests therefore set values, update the scene and only
 * then read matrices. The rest covers planes that give no usable projection, the output texture
 * and the reading of XML attributes.
 */
#include "kiln3d/camera_node.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/attribute_map.h"
#include "kiln3d/modules.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/tests/scene_fixture.h"
#include "kiln3d/xml_document.h"

namespace Kiln3D::testing {
namespace {

using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;
namespace P = CameraNodeParams;

// Counts the lines that contain the text; a line counts once even if the text occurs in it twice.
int CountOf(const std::vector<std::string>& lines, const std::string& text) {
  int count = 0;
  for (const std::string& line : lines) count += line.find(text) != std::string::npos;
  return count;
}

class CameraNodeTest : public SceneTest {
 protected:
  // Puts the camera below the root and updates once, so a test starts with a built projection and
  // no pending changes. The tests never delete the node themselves.
  CameraNode& addCameraNode(const CameraNodeTpl& tpl = CameraNodeTpl("cam")) {
    auto* camera = new CameraNode(tpl);
    EXPECT_NE(scene0().addNode(camera, root()), 0u);
    scene0().updateNodes();
    return *camera;
  }
};

TEST_F(CameraNodeTest, StartsWithItsDefaultsAndStoresParameters) {
  CameraNode& cam = addCameraNode();
  EXPECT_EQ(cam.getParamI(P::ViewportWidthI), 320);
  EXPECT_EQ(cam.getParamI(P::ViewportHeightI), 240);
  // The angle is worked out from the planes, so it is compared with a tolerance.
  EXPECT_NEAR(cam.getParamF(P::FieldOfViewF, 0), 45.0f, 1e-3f);
  EXPECT_EQ(cam.getParamI(P::OccCullingI), 0);
  EXPECT_EQ(cam.getParamI(P::OutTexResI), 0);

  struct Case {
    int32_t param;
    int32_t value;
    // Kept apart from value because a value may read back differently: orthographic set to 2 reads
    // 0, since only 1 turns it on.
    int32_t reads;
    bool marksDirty;
  };
  // The viewport position and the buffer index leave the node clean, while the viewport size and
  // the projection kind mark it dirty.
  const Case cases[] = {
      {P::OrthoI, 2, 0, true},           {P::OrthoI, 1, 1, true},
      {P::OrthoI, 0, 0, true},           {P::ViewportXI, 5, 5, false},
      {P::ViewportYI, 6, 6, false},      {P::OutBufIndexI, 2, 2, false},
      {P::ViewportWidthI, 64, 64, true}, {P::ViewportHeightI, 32, 32, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.param << " = " << c.value);
    // Clears the mark left by the case before; otherwise a parameter that marks nothing would
    // still look dirty.
    scene0().updateNodes();
    cam.setParamI(c.param, c.value);
    EXPECT_EQ(cam.getParamI(c.param), c.reads);
    EXPECT_EQ(cam._dirtyState != 0, c.marksDirty);
  }
  scene0().updateNodes();
  cam.setParamF(P::FarPlaneF, 0, 50.0f);
  EXPECT_EQ(cam.getParamF(P::FarPlaneF, 0), 50.0f);
  EXPECT_NE(cam._dirtyState, 0);
  EXPECT_FALSE(Modules::getError());

  // The view angle is read only, and unknown ids go to the base.
  cam.setParamF(P::FieldOfViewF, 0, 10.0f);
  // The refused write raises the error flag and leaves the angle at 45 degrees.
  EXPECT_TRUE(Modules::getError());
  EXPECT_NEAR(cam.getParamF(P::FieldOfViewF, 0), 45.0f, 1e-3f);
}

TEST_F(CameraNodeTest, ProjectsPerspectiveAndOrthographic) {
  CameraNode& cam = addCameraNode();
  // At a near distance of 1, half of 90 degrees gives a top plane of tan(45) = 1, and the aspect
  // of 2 makes the right plane 2. Bottom and left mirror them.
  cam.setupView(90.0f, 2.0f, 1.0f, 100.0f);
  EXPECT_FLOAT_EQ(cam.getParamF(P::TopPlaneF, 0), 1.0f);
  EXPECT_FLOAT_EQ(cam.getParamF(P::BottomPlaneF, 0), -1.0f);
  EXPECT_FLOAT_EQ(cam.getParamF(P::RightPlaneF, 0), 2.0f);
  EXPECT_FLOAT_EQ(cam.getParamF(P::LeftPlaneF, 0), -2.0f);
  cam.setTransform(Vec3f(0, 0, 10), Vec3f(), Vec3f(1, 1, 1));
  scene0().updateNodes();

  // Points into the camera's own matrix, so the checks after the change to orthographic read the
  // new values through it.
  const float* p = cam.getProjMat().x;
  // With planes at 2, 1, 1 and 100: 2 * 1 / 4 = 0.5 across, 2 * 1 / 2 = 1 up, -(100 + 1) / (100 -
  // 1) and -2 * 100 * 1 / 99 for the depth. The -1 at index 11 puts the distance in front of the
  // camera into w.
  EXPECT_FLOAT_EQ(p[0], 0.5f);
  EXPECT_FLOAT_EQ(p[5], 1.0f);
  EXPECT_FLOAT_EQ(p[10], -101.0f / 99.0f);
  EXPECT_FLOAT_EQ(p[11], -1.0f);
  EXPECT_FLOAT_EQ(p[14], -200.0f / 99.0f);
  EXPECT_EQ(p[15], 0.0f);
  EXPECT_EQ(cam.getAbsPos().z, 10.0f);

  // On the axis: the middle of the viewport; behind the camera: w < 0.
  const ScreenPos centre = cam.worldToScreen(Vec3f(0, 0, -40));
  EXPECT_FLOAT_EQ(centre.x, 160.0f);
  EXPECT_FLOAT_EQ(centre.y, 120.0f);
  // The camera stands at z = 10 and looks along negative z, so a point at -40 is 50 away.
  EXPECT_FLOAT_EQ(centre.w, 50.0f);
  EXPECT_GT(centre.depth, -1.0f);
  EXPECT_LT(centre.depth, 1.0f);
  // At a distance of 50 the view reaches 100 to the right and 50 up, so this is the top right
  // corner. y is 0 there: screen rows count downwards from the top.
  const ScreenPos upRight = cam.worldToScreen(Vec3f(100, 50, -40));
  EXPECT_FLOAT_EQ(upRight.x, 320.0f);
  EXPECT_FLOAT_EQ(upRight.y, 0.0f);
  EXPECT_LT(cam.worldToScreen(Vec3f(0, 0, 20)).w, 0.0f);
  // The first box lies just behind the camera; the second is 40 to 41 in front of it, well before
  // the far plane at 100.
  EXPECT_TRUE(cam.getFrustum().cullBox(BoundingBox(Vec3f(-1, -1, 11), Vec3f(1, 1, 12))));
  EXPECT_FALSE(cam.getFrustum().cullBox(BoundingBox(Vec3f(-1, -1, -31), Vec3f(1, 1, -30))));

  cam.setParamI(P::OrthoI, 1);
  scene0().updateNodes();
  EXPECT_FLOAT_EQ(p[0], 0.5f);
  // Depth is now linear, -2 / 99 with an offset of -101 / 99. Indices 11 and 15 change to 0 and 1,
  // so w stays 1 and distance no longer shrinks anything.
  EXPECT_FLOAT_EQ(p[10], -2.0f / 99.0f);
  EXPECT_FLOAT_EQ(p[14], -101.0f / 99.0f);
  EXPECT_EQ(p[11], 0.0f);
  EXPECT_EQ(p[15], 1.0f);
}

TEST_F(CameraNodeTest, DegeneratePlanesKeepTheProjectionWithOneWarning) {
  CameraNode& cam = addCameraNode();
  // A copy, not a reference, as the camera's matrix is compared with it after each bad update.
  const Matrix4f before = cam.getProjMat();
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 2);
  LogFile file;
  for (int32_t plane : {P::RightPlaneF, P::TopPlaneF, P::FarPlaneF}) {
    const float saved = cam.getParamF(plane, 0);
    // The ids of left and right, and of bottom and top, follow each other, so the opposite is one
    // lower; the far plane needs its partner named.
    const int32_t opposite = plane == P::FarPlaneF ? P::NearPlaneF : plane - 1;
    // Makes two opposite planes equal, so their difference, which a projection divides by, is
    // zero.
    cam.setParamF(plane, 0, cam.getParamF(opposite, 0));
    scene0().updateNodes();
    EXPECT_EQ(std::memcmp(cam.getProjMat().x, before.x, sizeof before.x), 0) << plane;
    cam.setTransform(Vec3f(1, 0, 0), Vec3f(), Vec3f(1, 1, 1));  // another update, still bad
    scene0().updateNodes();
    // An update with good planes arms the warning again, which is why three bad planes give three
    // entries although each went through two bad updates.
    cam.setParamF(plane, 0, saved);
    scene0().updateNodes();
    cam.setTransform(Vec3f(), Vec3f(), Vec3f(1, 1, 1));
  }
  // Once per time the planes go bad, not once per update.
  EXPECT_EQ(CountOf(file.Messages(), "Camera 'cam' has degenerate planes"), 3);
  for (float e : cam.getProjMat().x) EXPECT_TRUE(std::isfinite(e));
}

TEST_F(CameraNodeTest, OutputTextureTakesOnly2DTextures) {
  CameraNode& cam = addCameraNode();
  auto* material = new TestMaterial("notATexture");
  // The handle is valid but belongs to a material, so it is the type check that has to refuse it.
  const uint32_t handle = Modules::resMan().addNonExistingResource(material, false);
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
  LogFile file;
  cam.setParamI(P::OutTexResI, static_cast<int32_t>(handle));
  EXPECT_TRUE(Modules::getError());
  EXPECT_EQ(CountOf(file.Messages(),
                    "Invalid 2D texture resource in k3dSetNodeParamI for K3DCamera::OutTexResI"),
            1);
  EXPECT_EQ(cam.getOutputTex(), nullptr);
  // The refusal must not leave a reference on the material.
  EXPECT_EQ(material->getRefCount(), 0u);
  // 0 is the way to take the output texture away and is no error.
  cam.setParamI(P::OutTexResI, 0);
  EXPECT_FALSE(Modules::getError());
  EXPECT_EQ(cam.getParamI(P::OutTexResI), 0);
}

TEST_F(CameraNodeTest, ParsesItsAttributes) {
  const char text[] =
      "<Camera leftPlane=\"-2\" rightPlane=\"2.5\" farPlane=\"50\" orthographic=\"TRUE\" "
      "outputBufferIndex=\"x\" outputTex=\"missing\"/>";
  XmlDocument doc;
  // sizeof counts the closing zero byte of the array, which is not part of the XML text.
  doc.parse(text, static_cast<int32_t>(sizeof text - 1));
  std::unique_ptr<SceneNodeTpl> tpl(CameraNode::parsingFunc(AttributeMap(doc.root())));
  const auto& cam = static_cast<const CameraNodeTpl&>(*tpl);
  EXPECT_EQ(cam.type, SceneNodeTypes::Camera);
  EXPECT_EQ(cam.leftPlane, -2.0f);
  EXPECT_EQ(cam.rightPlane, 2.5f);
  EXPECT_EQ(cam.bottomPlane, -0.041421354f);  // missing: the default
  EXPECT_EQ(cam.farPlane, 50.0f);
  // The word is compared without regard to case, but "yes" in the second document does not count
  // as true.
  EXPECT_TRUE(cam.orthographic);
  // Text that is no number reads as 0, and the name of a texture that does not exist leaves the
  // reference empty.
  EXPECT_EQ(cam.outputBufferIndex, 0);
  EXPECT_FALSE(cam.outputTex);

  const char one[] = "<Camera orthographic=\"yes\"/>";
  XmlDocument doc2;
  doc2.parse(one, static_cast<int32_t>(sizeof one - 1));
  std::unique_ptr<SceneNodeTpl> other(CameraNode::parsingFunc(AttributeMap(doc2.root())));
  EXPECT_FALSE(static_cast<const CameraNodeTpl&>(*other).orthographic);
  // A template of another node type is turned down with null instead of being cast.
  EXPECT_EQ(CameraNode::factoryFunc(GroupNodeTpl("g")), nullptr);
}

}  // namespace
}  // namespace Kiln3D::testing
