/*
 * Checks cameras and lights through the facade against what the engine then holds, without a GL
 * context. Every test starts a fresh engine, adds one node under the root of the default scene,
 * calls the facade and reads back the transform, the projected points or the numbered node
 * parameters. The turning and projecting tests need a viewport, so they first write its size
 * straight into the engine parameters 611 and 612.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "csg/matrix4.h"
#include "csg/quaternion.h"
#include "game_engine/camera.h"
#include "game_engine/light.h"
#include "game_engine/tests/facade_fixture.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_node_api.h"

namespace veldrin::game_engine {
namespace {

using csg::Point3;
using testing::FacadeTest;

void ExpectNear(const Point3& actual, const Point3& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-5);
  EXPECT_NEAR(actual.y, expected.y, 1e-5);
  EXPECT_NEAR(actual.z, expected.z, 1e-5);
}

// The basis vector called forward runs from the target back to the camera, so a view turned toward
// +x gives a negative x here.
Point3 Forward(const Camera& camera) {
  Point3 forward, up, left;
  camera.GetBasis(forward, up, left);
  return forward;
}

class CameraTest : public FacadeTest {
 protected:
  // The base class constructor has already initialised the engine when this initialiser runs, so
  // Root() has a scene to give.
  std::shared_ptr<Camera> camera_ = Root()->AddCamera("camera");
};

TEST_F(CameraTest, LookAtFacesTheTargetAlongMinusZ) {
  camera_->SetPosition(Point3(0, 10, 10));
  ASSERT_TRUE(camera_->LookAt(Point3(0, 0, 0)));
  Point3 forward, up, left;
  camera_->GetBasis(forward, up, left);
  // The camera is 10 * sqrt(2) = 14.142 away from the origin, so each non-zero part of the axis is
  // 10 / 14.142 = 0.7071.
  const double s = std::sqrt(0.5);
  ExpectNear(forward, Point3(0, s, s));  // z points away from the target
  ExpectNear(left, Point3(1, 0, 0));
  ExpectNear(up, Point3(0, s, -s));
  ExpectNear(camera_->GetPosition(), Point3(0, 10, 10));
}

// The view axis is parallel to the vertical here, so a cross product of the two has no length to
// normalise. Which way left and up point is left open; they must only be unit vectors at right
// angles.
TEST_F(CameraTest, LookingStraightDownKeepsAnAxis) {
  camera_->SetPosition(Point3(3, 10, 3));
  ASSERT_TRUE(camera_->LookAt(Point3(3, 0, 3)));
  Point3 forward, up, left;
  camera_->GetBasis(forward, up, left);
  ExpectNear(forward, Point3(0, 1, 0));
  EXPECT_NEAR(left.Length(), 1.0, 1e-6);
  EXPECT_NEAR(up.Length(), 1.0, 1e-6);
  EXPECT_NEAR(left.Dot(up), 0.0, 1e-6);
}

// With no distance to the target there is no direction to build axes from: the nine rotation
// entries become exactly 0 and the translation survives.
TEST_F(CameraTest, LookingAtItsOwnPositionZeroesTheRotation) {
  camera_->SetPosition(Point3(1, 2, 3));
  camera_->LookAt(Point3(1, 2, 3));
  const csg::Matrix4 m = camera_->GetTransform();
  for (int column = 0; column < 3; ++column)
    for (int row = 0; row < 3; ++row) EXPECT_EQ(m.At(row, column), 0.0f);
  ExpectNear(m.GetTranslation(), Point3(1, 2, 3));
}

TEST_F(CameraTest, OrientationKeepsThePosition) {
  // The scale of 2 is there to be lost: after SetOrientation the three columns have length 1,
  // while the position stays.
  camera_->SetTransform(4, 5, 6, 0, 0, 0, 2, 2, 2);
  const csg::Quaternion quarter(Point3(0, 1, 0), M_PI / 2);
  ASSERT_TRUE(camera_->SetOrientation(quarter));
  ExpectNear(camera_->GetPosition(), Point3(4, 5, 6));
  const csg::Quaternion read = camera_->GetOrientation();
  // A quaternion and its negation are the same rotation, so a dot product of -1 is as good as 1.
  EXPECT_NEAR(std::fabs(read.dot(quarter)), 1.0, 1e-5);
  const csg::Matrix4 m = camera_->GetTransform();
  for (int column = 0; column < 3; ++column)
    EXPECT_NEAR(Point3(m.At(0, column), m.At(1, column), m.At(2, column)).Length(), 1.0, 1e-6);
}

TEST_F(CameraTest, FovResetsTheRestOfTheProjection) {
  camera_->SetFov(45);
  // Half of 45 degrees is 22.5; its tangent 0.41421 times the near distance 2 puts the top plane
  // at 0.82843.
  const float top = std::tan(45.0f / 2 * static_cast<float>(M_PI) / 180.0f) * 2.0f;
  EXPECT_NEAR(k3dGetNodeParamF(camera_->GetNode(), 606, 0), top, 1e-5);   // top
  EXPECT_NEAR(k3dGetNodeParamF(camera_->GetNode(), 604, 0), top, 1e-5);   // right: aspect 1
  EXPECT_FLOAT_EQ(k3dGetNodeParamF(camera_->GetNode(), 607, 0), 2.0f);    // near
  EXPECT_FLOAT_EQ(k3dGetNodeParamF(camera_->GetNode(), 608, 0), 500.0f);  // far
  camera_->SetIsOrthographic(true);
  EXPECT_EQ(k3dGetNodeParamI(camera_->GetNode(), 613), 1);
}

TEST_F(CameraTest, CentringOnTheViewportCentreKeepsTheView) {
  // In a viewport of 200 by 100 the centre is (100, 50), and (200, 50) lies on the right edge,
  // which is toward +x for a camera looking along -z.
  k3dSetNodeParamI(camera_->GetNode(), 611, 200);
  k3dSetNodeParamI(camera_->GetNode(), 612, 100);
  camera_->SetPosition(Point3(0, 5, 0));
  camera_->LookAt(Point3(0, 5, -10));
  const Point3 before = Forward(*camera_);
  camera_->RotateToCenterOnScreenCoord(csg::Point2(100, 50));
  ExpectNear(Forward(*camera_), before);
  // Off centre, the view turns toward the point.
  camera_->RotateToCenterOnScreenCoord(csg::Point2(200, 50));
  EXPECT_LT(Forward(*camera_).x, -0.1);
}

TEST_F(CameraTest, ProjectionsFollowTheView) {
  k3dSetNodeParamI(camera_->GetNode(), 611, 200);
  k3dSetNodeParamI(camera_->GetNode(), 612, 100);
  camera_->SetPosition(Point3(1, 2, 3));
  camera_->LookAt(Point3(1, 2, -7));
  const csg::Point2 centre = camera_->WorldToScreen(Point3(1, 2, -7));
  EXPECT_NEAR(centre.x, 100, 1e-3);
  EXPECT_NEAR(centre.y, 50, 1e-3);
  // Above the view axis is nearer the top, which is y 0.
  EXPECT_LT(camera_->WorldToScreen(Point3(1, 3, -7)).y, 50);

  // The default frustum: near 0.1, far 1000, all eight corners ahead.
  int nearCorners = 0;
  for (const Point3& corner : camera_->GetFrustumCorners()) {
    EXPECT_LT(corner.z, 3.0);
    // Near corners lie at z = 3 - 0.1 = 2.9. The comparison adds 1 for each, and the final count
    // of 4 proves that the checks in the branch ran.
    nearCorners += std::fabs(corner.z - (3 - 0.1)) < 1e-4;
    if (std::fabs(corner.z - (3 - 0.1)) < 1e-4) {
      // The half height is 0.1 * tan(22.5 degrees) = 0.041421, and the half width is 4/3 of that,
      // 0.055229.
      EXPECT_NEAR(std::fabs(corner.x - 1), 0.055229, 1e-5);
      EXPECT_NEAR(std::fabs(corner.y - 2), 0.041421, 1e-5);
    }
  }
  EXPECT_EQ(nearCorners, 4);
}

TEST_F(CameraTest, NoViewportNoTurn) {
  // A width of 0 gives no scale for a screen point, so the matrix must stay exactly as it was.
  k3dSetNodeParamI(camera_->GetNode(), 611, 0);
  camera_->LookAt(Point3(0, 0, -10));
  const csg::Matrix4 before = camera_->GetTransform();
  camera_->RotateToCenterOnScreenCoord(csg::Point2(10, 10));
  EXPECT_EQ(camera_->GetTransform(), before);
}

class LightTest : public FacadeTest {
 protected:
  std::shared_ptr<Light> light_ = Root()->AddDirectionalLight("sun");
};

TEST_F(LightTest, EachSetterReachesItsParameter) {
  const K3DNode node = light_->GetNode();
  // Each row pairs a setter with the parameter it must write, so a setter wired to another number
  // fails under its own name from the trace.
  struct FloatCase {
    const char* name;
    void (Light::*set)(float);
    int param;
    float value;
  };
  const FloatCase floats[] = {
      {"radius 1", &Light::SetRadius1, 500, 12.5f},
      {"radius 2", &Light::SetRadius2, 501, 30.0f},
      {"fov", &Light::SetFov, 502, 70.0f},
      {"colour multiplier", &Light::SetColorMultiplier, 504, 1.5f},
      {"split lambda", &Light::SetShadowSplitLambda, 507, 0.25f},
      {"map bias", &Light::SetShadowMapBias, 508, 0.01f},
  };
  for (const FloatCase& c : floats) {
    SCOPED_TRACE(c.name);
    ((*light_).*c.set)(c.value);
    EXPECT_FLOAT_EQ(k3dGetNodeParamF(node, c.param, 0), c.value);
  }
  struct IntCase {
    const char* name;
    void (Light::*set)(int);
    int param;
    int value;
  };
  const IntCase ints[] = {
      {"importance", &Light::SetImportance, 512, 2},
      {"map quality", &Light::SetShadowMapQuality, 513, 1},
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.name);
    ((*light_).*c.set)(c.value);
    EXPECT_EQ(k3dGetNodeParamI(node, c.param), c.value);
  }
  light_->SetColor(Point3(0.25, 0.5, 1));
  light_->SetAmbientColor(Point3(0.1, 0.2, 0.3));
  // Both colours are set before either is read, so an ambient setter that overwrote the light's
  // colour would show here.
  ExpectNear(light_->GetColor(), Point3(0.25, 0.5, 1));
  EXPECT_NEAR(light_->GetAmbientColor().z, 0.3, 1e-6);
  EXPECT_NEAR(light_->GetColor().x, 0.25, 1e-6);
}

// Without a renderer a light has no map size, so its count reads 0 either
// way: the engine's check is what shows the setter reached it.
TEST_F(LightTest, TooManyShadowMapsAreRefused) {
  // Takes any error left by the set-up, so that it cannot pass for a refusal of the counts below.
  k3dGetError();
  light_->SetShadowMapCount(2);
  EXPECT_FALSE(k3dGetError());
  light_->SetShadowMapCount(5);
  EXPECT_TRUE(k3dGetError());
  EXPECT_EQ(k3dGetNodeParamI(light_->GetNode(), 506), 0);
}

TEST_F(LightTest, ActivatingClearsEveryFlag) {
  // This flag shows that activation restores nothing: deactivating gives 7, and activating then
  // gives 0, not the earlier 2.
  k3dSetNodeFlags(light_->GetNode(), 2, false);
  light_->SetActive(false);
  EXPECT_EQ(k3dGetNodeFlags(light_->GetNode()), 7);
  light_->SetActive(true);
  EXPECT_EQ(k3dGetNodeFlags(light_->GetNode()), 0);
}

}  // namespace
}  // namespace veldrin::game_engine
