/*
 * Checks that a debug capture stores shapes while it is on, empties its lists on begin and on
 * clear, and holds its own copy of a polygon. One helper makes frustums that can be told apart by
 * origin; another feeds in one shape of each kind, with capture off, on and restarted.
 */
#include "kiln3d/debug_capture.h"

#include <gtest/gtest.h>

namespace Kiln3D {
namespace {

// z becomes the frustum's origin, so a test can tell from getOrigin() which call a stored frustum
// came from.
Frustum At(float z) {
  Frustum f;
  f.buildViewFrustum(Matrix4f::translation(0, 0, z), 90.0f, 1.0f, 1.0f, 10.0f);
  return f;
}

void AppendOneOfEach(DebugCapture& capture) {
  capture.captureBox({0, 0, 0, 1, 1, 1});
  capture.captureFrustum(At(1));
  capture.captureSecondaryFrustum(At(2));
  capture.capturePolygon(Polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  capture.setCurrentFrustum(At(3));
}

TEST(DebugCaptureTest, KeepsOnlyWhatArrivesWhileOn) {
  DebugCapture capture;
  AppendOneOfEach(capture);
  EXPECT_TRUE(capture.boxes().empty());
  EXPECT_TRUE(capture.frustums().empty());
  EXPECT_TRUE(capture.secondaryFrustums().empty());
  EXPECT_TRUE(capture.polygons().empty());
  // The current frustum is ignored too while off: At(3) was passed, yet the origin is still the
  // default.
  EXPECT_EQ(capture.currentFrustum().getOrigin(), Vec3f());

  capture.beginCapture();
  for (float z : {1.0f, 2.0f, 3.0f}) capture.captureFrustum(At(z));
  capture.endCapture();
  capture.captureFrustum(At(4));
  ASSERT_EQ(capture.frustums().size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(capture.frustums()[i].getOrigin(), Vec3f(0, 0, float(i + 1))) << i;
  capture.endCapture();  // already off: nothing changes
  EXPECT_EQ(capture.frustums().size(), 3u);
}

TEST(DebugCaptureTest, BeginAndClearEmptyTheLists) {
  DebugCapture capture;
  capture.beginCapture();
  AppendOneOfEach(capture);
  EXPECT_EQ(capture.currentFrustum().getOrigin(), Vec3f(0, 0, 3));
  capture.beginCapture();  // again while on
  EXPECT_TRUE(capture.capturing());
  EXPECT_TRUE(capture.boxes().empty());
  EXPECT_TRUE(capture.polygons().empty());
  AppendOneOfEach(capture);
  // Clearing does not switch capture off, so the frustum at 5 is kept without another begin.
  capture.clearCapture();
  EXPECT_TRUE(capture.capturing());
  EXPECT_TRUE(capture.frustums().empty());
  EXPECT_TRUE(capture.secondaryFrustums().empty());
  capture.captureFrustum(At(5));
  EXPECT_EQ(capture.frustums().size(), 1u);
}

TEST(DebugCaptureTest, APolygonIsCopied) {
  DebugCapture capture;
  capture.beginCapture();
  {
    Polygon polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    capture.capturePolygon(polygon);
    polygon.points[0] = Vec3f(9, 9, 9);
    polygon.points.push_back(Vec3f(5, 5, 5));
  }
  // The source was changed and has gone out of scope, so a stored reference or pointer could not
  // pass this.
  ASSERT_EQ(capture.polygons().size(), 1u);
  const Polygon& kept = capture.polygons()[0];
  ASSERT_EQ(kept.points.size(), 3u);
  EXPECT_EQ(kept.points[0], Vec3f(0, 0, 0));
}

}  // namespace
}  // namespace Kiln3D
