// The renderer's shadow arithmetic, without a device.
#include <gtest/gtest.h>

#include "kiln3d/bounding_box.h"
#include "kiln3d/frustum.h"
#include "kiln3d/renderer.h"

namespace Kiln3D {
namespace {

TEST(ShadowTablesTest, SplitsRunFromEvenToGeometric) {
  const struct {
    uint32_t count;
    float lambda, nearPlane, farPlane;
    float splits[5];
  } cases[] = {
      {4, 0.0f, 1, 100, {1, 25.75f, 50.5f, 75.25f, 100}},
      {4, 1.0f, 1, 100, {1, 3.1622777f, 10, 31.622776f, 100}},
      {4, 0.5f, 1, 100, {1, 14.456139f, 30.25f, 53.436388f, 100}},
      {2, 0.0f, 2, 10, {2, 6, 10}},
      {1, 0.5f, 5, 5, {5, 5.01f}},  // far at least just beyond near
  };
  for (const auto& c : cases) {
    float split[5] = {};
    Renderer::computeSplits(c.count, c.lambda, c.nearPlane, c.farPlane, split);
    for (uint32_t i = 0; i <= c.count; ++i)
      EXPECT_NEAR(split[i], c.splits[i], 1e-4f) << c.count << " " << c.lambda << " " << i;
  }
}

TEST(ShadowTablesTest, CropMatricesFitTheCastersInTheirRectangle) {
  Frustum split;
  split.buildBoxFrustum(Matrix4f(), -10, 10, -10, 10, 0, -20);
  Matrix4f crop;
  // x and y span the split's rectangle, depth the casters' z range.
  ASSERT_TRUE(Renderer::computeCropMatrix(BoundingBox(Vec3f(-2, -2, -6), Vec3f(2, 2, -4)), split,
                                          Matrix4f(), crop));
  const Vec3f corner = crop * Vec3f(10, 10, -4);
  EXPECT_NEAR(corner.x, 1.0f, 1e-5f);
  EXPECT_NEAR(corner.y, 1.0f, 1e-5f);
  EXPECT_NEAR(corner.z, -1.0f, 1e-5f);
  EXPECT_NEAR((crop * Vec3f(-10, -10, -6)).z, 1.0f, 1e-5f);
  // Faces that leave the rectangle still count with their part inside.
  ASSERT_TRUE(Renderer::computeCropMatrix(BoundingBox(Vec3f(5, -1, -30), Vec3f(30, 1, -2)), split,
                                          Matrix4f(), crop));
  EXPECT_NEAR((crop * Vec3f(0, 0, -2)).z, -1.0f, 1e-5f);
  EXPECT_NEAR((crop * Vec3f(0, 0, -30)).z, 1.0f, 1e-5f);
  // Casters outside the rectangle: not drawn into, the depth spans the split.
  EXPECT_FALSE(Renderer::computeCropMatrix(BoundingBox(Vec3f(50, 50, -6), Vec3f(52, 52, -4)), split,
                                           Matrix4f(), crop));
  EXPECT_NEAR((crop * Vec3f(0, 0, 0)).z, -1.0f, 1e-5f);
  EXPECT_NEAR((crop * Vec3f(0, 0, -20)).z, 1.0f, 1e-5f);
  EXPECT_FALSE(Renderer::computeCropMatrix(BoundingBox(), split, Matrix4f(), crop));
}

}  // namespace
}  // namespace Kiln3D
