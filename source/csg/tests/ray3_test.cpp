/*
 * Checks where a ray's direction is normalised and what the closest-point and hit tests return.
 * Construction and copying normalise, a direct write to the field does not, and the distances are
 * lengths along the ray only while the direction has unit length. Hit tests report success by
 * return value and the distance through a reference.
 */
#include "csg/ray3.h"

#include <gtest/gtest.h>

#include <sstream>

#include "csg/cube.h"
#include "csg/region.h"

namespace veldrin::csg {
namespace {

TEST(Ray3, DirectionIsNormalisedOnConstructionAndCopy) {
  EXPECT_EQ(Ray3().direction, Point3(1, 0, 0));
  EXPECT_EQ(Ray3(Point3(0, 0, 0), Point3(0, 0, 5)).direction, Point3(0, 0, 1));
  // A direction of length 0.0001 is too short to normalise and becomes zero.
  EXPECT_EQ(Ray3(Point3(0, 0, 0), Point3(0, 0, 0.0001)).direction, Point3(0, 0, 0));

  // A direction set directly (as loading does) stays until the ray is copied.
  Ray3 loaded;
  loaded.direction = Point3(0, 0, 2);
  EXPECT_EQ(loaded.direction, Point3(0, 0, 2));
  const Ray3 copy(loaded);
  EXPECT_EQ(copy.direction, Point3(0, 0, 1));
  Ray3 assigned;
  assigned = loaded;
  EXPECT_EQ(assigned.direction, Point3(0, 0, 1));
  // Self-assignment must change nothing, so the direction of length 2 survives.
  loaded = loaded;
  EXPECT_EQ(loaded.direction, Point3(0, 0, 2));
}

TEST(Ray3, PrintsOriginAndDirection) {
  std::ostringstream out;
  out << Ray3(Point3(1, 2, 3), Point3(0, 2, 0));
  EXPECT_EQ(out.str(), "[(1.00, 2.00, 3.00), (0.00, 1.00, 0.00)]");
}

TEST(Ray3, ClosestPoint) {
  const Ray3 ray(Point3(1, 1, 1), Point3(1, 0, 0));
  // The projection lies at -6 along the ray, behind its start, so the origin is returned.
  EXPECT_EQ(ray.GetClosestPoint(Point3(-5, 3, 3)), Point3(1, 1, 1));
  EXPECT_EQ(ray.GetClosestPoint(Point3(4, 3, 3)), Point3(4, 1, 1));
}

TEST(Ray3, ClosestApproach) {
  // Parallel: this origin lies 3 ahead of the other's along its direction.
  const Ray3 ahead(Point3(3, 0, 0), Point3(1, 0, 0));
  const Ray3 behind(Point3(0, 0, 0), Point3(1, 0, 0));
  float s = -1, t = -1;
  // The result s is the distance along this ray and t along the other. Parallel rays have no
  // single answer; here s is 0 and t is 3.
  EXPECT_FLOAT_EQ(ahead.GetClosestApproach(behind, s, t), 0.0f);
  EXPECT_EQ(s, 0.0f);
  EXPECT_FLOAT_EQ(t, 3.0f);

  // Crossing rays: x axis and a vertical line through (2, -1, 1).
  const Ray3 a(Point3(0, 0, 0), Point3(1, 0, 0));
  const Ray3 b(Point3(2, -1, 1), Point3(0, 1, 0));
  // The nearest points are (2, 0, 0) and (2, 0, 1).
  EXPECT_FLOAT_EQ(a.GetClosestApproach(b, s, t), 1.0f);
  EXPECT_FLOAT_EQ(s, 2.0f);
  EXPECT_FLOAT_EQ(t, 1.0f);
}

TEST(RayIntersectsCube, EntersTheClosedBox) {
  const Cube3i box(Point3i(0, 0, 0), Point3i(1, 1, 1));
  const struct {
    const char* name;
    Point3 origin, direction;
    bool hit;
    double distance;
  } cases[] = {
      {"ahead", {-5, 0.5, 0.5}, {1, 0, 0}, true, 5},
      {"inside", {0.5, 0.5, 0.5}, {1, 0, 0}, true, -0.5},
      {"behind", {-5, 0.5, 0.5}, {-1, 0, 0}, false, 0},
      {"parallel outside", {-5, 2, 0.5}, {1, 0, 0}, false, 0},
      {"parallel on the face", {-5, 1, 0.5}, {1, 0, 0}, true, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double distance = 123;
    // From inside, the entry face lies 0.5 behind the origin, so a hit can report a negative
    // distance. The ray along y = 1 hits because the faces belong to the box.
    EXPECT_EQ(RayIntersectsCube(box, Ray3(c.origin, c.direction), distance), c.hit);
    if (c.hit) {
      EXPECT_DOUBLE_EQ(distance, c.distance);
    }
  }
  double distance = 0;
  EXPECT_TRUE(RayIntersectsCube(Cube3(Point3(2, 0, 0), Point3(3, 1, 1)),
                                Ray3(Point3(0, 0.5, 0.5), Point3(1, 0, 0)), distance));
  EXPECT_DOUBLE_EQ(distance, 2);
}

TEST(RayIntersectsRegion, NearestBoxWinsAndAMissKeepsTheDistance) {
  Region3i region;
  // The farther box goes in first, so taking the first hit would give 5 instead of 2.
  region.AddUnique(Cube3i(Point3i(5, 0, 0), Point3i(6, 1, 1)));
  region.AddUnique(Cube3i(Point3i(2, 0, 0), Point3i(3, 1, 1)));
  double distance = 0;
  EXPECT_TRUE(RayIntersectsRegion(region, Ray3(Point3(0, 0.5, 0.5), Point3(1, 0, 0)), distance));
  EXPECT_DOUBLE_EQ(distance, 2);
  distance = 42;
  EXPECT_FALSE(RayIntersectsRegion(region, Ray3(Point3(0, 5, 0.5), Point3(1, 0, 0)), distance));
  EXPECT_EQ(distance, 42);
  EXPECT_FALSE(RayIntersectsRegion(Region3i(), Ray3(), distance));
}

}  // namespace
}  // namespace veldrin::csg
