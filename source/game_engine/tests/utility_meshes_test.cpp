/*
 * Checks the flat floor meshes for designations and framed rectangles, and the outline lines and
 * faces of 3D regions. Floor meshes are judged by what they cover: ExpectCoverage walks a grid of
 * points and compares the colour ColorAt finds in the triangles with a formula given by the test,
 * so a different triangulation of the same shape still passes. ExpectFacingUp adds the normals,
 * height and winding that sampling cannot see. Outlines are collected as segments and checked by
 * count, uniqueness and total length, and region faces by colour, bounds and area.
 */
#include "game_engine/legacy_game_engine/utility_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "csg/cube.h"
#include "csg/region.h"

namespace veldrin::game_engine {
namespace {

using csg::Point3;

// A mesh places region point p at p + (-0.5, 0, -0.5) unless told
// otherwise, as the line node places its boxes.
const Point3 kMeshOffset(-0.5, 0, -0.5);

// The colour of the floor triangle over region point (x, z), if any:
// meshes on y = 0 are checked by sampling, whatever triangles the mesher
// chose.
std::optional<csg::Color4> ColorAt(csg::Mesh& mesh, double x, double z) {
  // Callers speak in region coordinates; the mesh is already shifted, so the sample is shifted the
  // same way.
  x += kMeshOffset.x;
  z += kMeshOffset.z;
  const csg::Mesh::Geometry g = mesh.GetGeometry();
  // Triangles are tried in index order and the first hit decides, so where two overlap the earlier
  // one gives the colour.
  for (uint32_t t = 0; t + 2 < g.indexCount; t += 3) {
    const csg::CsgVoxelVertex* v[3] = {&g.vertices[g.indices[t]], &g.vertices[g.indices[t + 1]],
                                       &g.vertices[g.indices[t + 2]]};
    double side[3];
    for (int i = 0; i < 3; ++i) {
      const auto& a = v[i]->location;
      const auto& b = v[(i + 1) % 3]->location;
      // The sign tells on which side of edge a-b the sample lies. It is inside when all three
      // signs agree, and either sign is accepted, so winding does not matter here.
      side[i] = (b.x - a.x) * (z - a.z) - (b.z - a.z) * (x - a.x);
    }
    // A sample on the diagonal of a quad belongs to both its triangles.
    constexpr double kEps = 1e-5;
    const bool allPos = side[0] >= -kEps && side[1] >= -kEps && side[2] >= -kEps;
    const bool allNeg = side[0] <= kEps && side[1] <= kEps && side[2] <= kEps;
    // One corner's colour stands for the whole triangle, which suits meshes coloured flat per
    // face.
    if (allPos || allNeg) return v[0]->GetColor();
  }
  return std::nullopt;
}

// Samples a fine grid placed off every dash, border and diagonal band edge.
void ExpectCoverage(csg::Mesh& mesh, const csg::Rect2& area,
                    const std::function<std::optional<csg::Color4>(double, double)>& expected) {
  constexpr double kStep = 0.0625;
  // The quarter step in x against the half step in z keeps x + z off the diagonal edges: from a
  // whole-numbered corner the sums are 0.046875 plus multiples of 0.0625, which never reach 0.5 or
  // 1. Half steps on both axes would land on them.
  for (double x = area.min.x + kStep / 4; x < area.max.x; x += kStep) {
    for (double z = area.min.y + kStep / 2; z < area.max.y; z += kStep) {
      const auto want = expected(x, z);
      const auto got = ColorAt(mesh, x, z);
      ASSERT_EQ(got.has_value(), want.has_value()) << "at (" << x << ", " << z << ")";
      if (want) {
        ASSERT_EQ(*got, *want) << "at (" << x << ", " << z << ")";
      }
    }
  }
}

void ExpectFacingUp(csg::Mesh& mesh) {
  const csg::Mesh::Geometry g = mesh.GetGeometry();
  // Without this an empty mesh would pass, as both loops would have nothing to check.
  ASSERT_GT(g.vertexCount, 0u);
  for (uint32_t i = 0; i < g.vertexCount; ++i) {
    EXPECT_EQ(g.vertices[i].GetNormal(), Point3(0, 1, 0));
    EXPECT_EQ(g.vertices[i].location.y, 0.0f);
  }
  // Counter-clockwise seen from above, so the faces are not culled.
  for (uint32_t t = 0; t + 2 < g.indexCount; t += 3) {
    const auto& a = g.vertices[g.indices[t]].location;
    const auto& b = g.vertices[g.indices[t + 1]].location;
    const auto& c = g.vertices[g.indices[t + 2]].location;
    // The y part of (b - a) x (c - a). For a = (0, 0), b = (0, 1), c = (1, 0) in (x, z) it is 1 *
    // 1 - 0 * 0 = 1, facing up. Zero is let through, so a triangle without area does not fail.
    const double crossY = (b.z - a.z) * (c.x - a.x) - (b.x - a.x) * (c.z - a.z);
    EXPECT_GE(crossY, 0.0) << "triangle " << t / 3;
  }
}

const csg::Color4 kRed(255, 0, 0, 255);
const csg::Color4 kBlue(0, 0, 255, 128);

// Both ends are exclusive; the sampling grid never lands on one.
bool InDashes(double t, const std::vector<std::pair<double, double>>& dashes) {
  for (const auto& [lo, hi] : dashes)
    if (lo < t && t < hi) return true;
  return false;
}

TEST(DesignationOutline, OneByOneIsClosedByItsCornerDashes) {
  csg::Mesh mesh;
  mesh.SetOverrideColor(kRed);
  csg::Region2 region(csg::Rect2(csg::Point2(0, 0), csg::Point2(1, 1)));
  AddDesignationOutline(region, mesh);
  ExpectFacingUp(mesh);
  ExpectCoverage(mesh, csg::Rect2(csg::Point2(-1, -1), csg::Point2(2, 2)),
                 [](double x, double z) -> std::optional<csg::Color4> {
                   const bool inside = x > 0 && x < 1 && z > 0 && z < 1;
                   // Strips are 0.25 wide. A corner dash runs 0.75 along its side, so on a side of
                   // length 1 the dashes from both ends overlap between 0.25 and 0.75 and leave no
                   // gap. Only the middle half-unit square stays open.
                   const bool band = x < 0.25 || x > 0.75 || z < 0.25 || z > 0.75;
                   if (inside && band) return kRed;
                   return std::nullopt;
                 });
}

TEST(DesignationOutline, LongSidesAreDashedBetweenTheCorners) {
  csg::Mesh mesh;
  mesh.SetOverrideColor(kRed);
  csg::Region2 region(csg::Rect2(csg::Point2(0, 0), csg::Point2(3, 1)));
  AddDesignationOutline(region, mesh);
  ExpectFacingUp(mesh);
  // Along a side of 3: a corner dash of 0.75, a gap of 0.5, a dash of 0.5, a gap of 0.5 and the
  // other corner dash of 0.75.
  const std::vector<std::pair<double, double>> dashes = {{0, 0.75}, {1.25, 1.75}, {2.25, 3}};
  ExpectCoverage(mesh, csg::Rect2(csg::Point2(-1, -1), csg::Point2(4, 2)),
                 [&](double x, double z) -> std::optional<csg::Color4> {
                   if (!(x > 0 && x < 3 && z > 0 && z < 1)) return std::nullopt;
                   const bool shortSide = x < 0.25 || x > 2.75;  // 1 long: corners meet
                   const bool longSide = (z < 0.25 || z > 0.75) && InDashes(x, dashes);
                   if (shortSide || longSide) return kRed;
                   return std::nullopt;
                 });
}

TEST(DesignationOutline, InnerCornersOfAnLShape) {
  // An L of a 4 x 1 bar and a 1 x 3 leg: every corner, the inner one too,
  // starts a corner dash, and the strip always lies inside the region.
  csg::Mesh mesh;
  mesh.SetOverrideColor(kRed);
  csg::Region2 region;
  region.Add(csg::Rect2(csg::Point2(0, 0), csg::Point2(4, 1)));
  region.Add(csg::Rect2(csg::Point2(0, 1), csg::Point2(1, 4)));
  AddDesignationOutline(region, mesh);
  ExpectFacingUp(mesh);
  // Checks one direction only: whatever is drawn must lie in the region. That the dashes are there
  // at the inner corner (1, 1) is left to the three point checks below.
  for (double x = 0.03125; x < 5; x += 0.0625) {
    for (double z = 0.03125; z < 5; z += 0.0625) {
      if (ColorAt(mesh, x, z)) {
        ASSERT_TRUE(region.Contains(csg::Point2(x, z))) << x << ", " << z;
      }
    }
  }
  EXPECT_FALSE(ColorAt(mesh, 1.1, 1.1).has_value());  // the inner cell stays open
  EXPECT_TRUE(ColorAt(mesh, 1.1, 0.9).has_value());   // dash from the inner corner
  EXPECT_TRUE(ColorAt(mesh, 0.9, 1.1).has_value());
}

struct StripeCase {
  const char* name;
  csg::Rect2 rect;
};

TEST(DesignationStripes, BandsOfHalfAUnitAlongTheDiagonal) {
  const StripeCase cases[] = {
      {"1 x 1", csg::Rect2(csg::Point2(0, 0), csg::Point2(1, 1))},
      {"wide", csg::Rect2(csg::Point2(2, 1), csg::Point2(7, 3))},
      {"deep", csg::Rect2(csg::Point2(-3, -2), csg::Point2(-1, 3))},
  };
  for (const StripeCase& c : cases) {
    SCOPED_TRACE(c.name);
    csg::Mesh mesh;
    mesh.SetOverrideColor(kBlue);
    AddDesignationStripes(csg::Region2(c.rect), mesh);
    ExpectFacingUp(mesh);
    const csg::Rect2 around(c.rect.min - csg::Point2(1, 1), c.rect.max + csg::Point2(1, 1));
    ExpectCoverage(mesh, around, [&](double x, double z) -> std::optional<csg::Color4> {
      if (!c.rect.Contains(csg::Point2(x, z))) return std::nullopt;
      // Distance along the diagonal, counted from the min corner; the first half of each unit is
      // open and the second half drawn. In the "wide" case (2.3, 1.4) gives 0.3 + 0.4 = 0.7 and is
      // blue, while (2.3, 1.9) gives 1.2 and is open.
      const double s = (x - c.rect.min.x) + (z - c.rect.min.y);
      const double frac = s - std::floor(s);
      if (frac > 0.5) return kBlue;
      return std::nullopt;
    });
  }
}

// A fill is expected only when both sides are longer than twice the width. At 2 x 2 with width 1
// nothing is left between the borders, and at 0.3 across with width 0.2 they would overlap.
struct FrameCase {
  const char* name;
  csg::Rect2 bounds;
  float width;
  bool filled;
};

TEST(FramedRect, BorderOfTheWidthAroundAFillThatFits) {
  const FrameCase cases[] = {
      {"stockpile 3 x 3", csg::Rect2(csg::Point2(0, 0), csg::Point2(3, 3)), 1.0f, true},
      {"selection", csg::Rect2(csg::Point2(1, 1), csg::Point2(3, 2)), 0.2f, true},
      {"too narrow for a fill", csg::Rect2(csg::Point2(0, 0), csg::Point2(0.3, 5)), 0.2f, false},
      {"exactly twice the width", csg::Rect2(csg::Point2(0, 0), csg::Point2(2, 2)), 1.0f, false},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    csg::Mesh mesh;
    csg::Region2 region;
    // The bounds count, not the boxes: a hole in the middle is filled.
    region.Add(csg::Rect2(c.bounds.min, c.bounds.min + csg::Point2(0.1, 0.1)));
    region.Add(csg::Rect2(c.bounds.max - csg::Point2(0.1, 0.1), c.bounds.max));
    // The first colour goes to the fill and the second to the border. No override colour is set on
    // the mesh, so both must come from these arguments.
    AddFramedRect(region, kBlue, kRed, c.width, mesh);
    ExpectFacingUp(mesh);
    const double w = c.width;
    const csg::Rect2 around(c.bounds.min - csg::Point2(1, 1), c.bounds.max + csg::Point2(1, 1));
    ExpectCoverage(mesh, around, [&](double x, double z) -> std::optional<csg::Color4> {
      if (!c.bounds.Contains(csg::Point2(x, z))) return std::nullopt;
      // For the selection case this is x from 1.2 to 2.8 and z from 1.2 to 1.8.
      const bool inner = x > c.bounds.min.x + w && x < c.bounds.max.x - w &&
                         z > c.bounds.min.y + w && z < c.bounds.max.y - w;
      return c.filled && inner ? kBlue : kRed;
    });
  }
}

TEST(FramedRect, EmptyRegionDrawsNothing) {
  csg::Mesh mesh;
  AddFramedRect(csg::Region2(), kBlue, kRed, 1.0f, mesh);
  EXPECT_TRUE(mesh.IsEmpty());
}

using Segment = std::tuple<double, double, double, double, double, double>;

// A multiset keeps a line that is reported twice, which a set would hide. Start and end are stored
// in the order given, so the same line reversed is a different Segment.
std::multiset<Segment> OutlineLines(const csg::Region3& region) {
  std::multiset<Segment> lines;
  ForEachOutlineLine(region, [&](const Point3& a, const Point3& b) {
    lines.insert({a.x, a.y, a.z, b.x, b.y, b.z});
  });
  return lines;
}

TEST(RegionOutline, EveryEdgeOnceShiftedHalfAUnit) {
  const std::multiset<Segment> cube =
      OutlineLines(csg::Region3(csg::Cube3(Point3(0, 0, 0), Point3(1, 1, 1))));
  ASSERT_EQ(cube.size(), 12u);
  EXPECT_EQ(std::set<Segment>(cube.begin(), cube.end()).size(), 12u);
  // The edge from (0, 0, 0) to (1, 0, 0) after the shift. Halves are exact in floating point, so
  // looking up the whole tuple is reliable.
  EXPECT_EQ(cube.count({-0.5, 0, -0.5, 0.5, 0, -0.5}), 1u);
  EXPECT_EQ(cube.count({0.5, 0, 0.5, 0.5, 1, 0.5}), 1u);
  for (const Segment& s : cube) {
    // Only x and z are taken from the tuple, as y is not shifted.
    for (double v : {std::get<0>(s), std::get<2>(s), std::get<3>(s), std::get<5>(s)})
      EXPECT_TRUE(v == -0.5 || v == 0.5);
  }
  // Two boxes side by side: their shared face's edges are no outline, the
  // long edges come whole or in pieces but never twice.
  csg::Region3 bar;
  bar.Add(csg::Cube3(Point3(0, 0, 0), Point3(1, 1, 1)));
  bar.Add(csg::Cube3(Point3(1, 0, 0), Point3(2, 1, 1)));
  const std::multiset<Segment> lines = OutlineLines(bar);
  EXPECT_EQ(std::set<Segment>(lines.begin(), lines.end()).size(), lines.size());
  double length = 0;
  for (const Segment& s : lines)
    length += std::abs(std::get<3>(s) - std::get<0>(s)) +
              std::abs(std::get<4>(s) - std::get<1>(s)) + std::abs(std::get<5>(s) - std::get<2>(s));
  // Four edges of length 2 and eight of length 1 make 16; outlining the shared face would add 4.
  // The lines run along the axes, so the summed differences are their lengths. A line repeated
  // with its ends swapped passes the uniqueness check but adds to this sum.
  EXPECT_DOUBLE_EQ(length, 4 * 2 + 8 * 1);
  EXPECT_TRUE(OutlineLines(csg::Region3()).empty());
}

TEST(RegionOutline, FacesTakeTheColourAndLineUpWithTheLines) {
  csg::Mesh mesh;
  // The box carries the tag 77, yet the faces must come out in the colour passed in.
  csg::Region3 region(csg::Cube3(Point3(0, 0, 0), Point3(2, 1, 1), 77));
  AddRegionFaces(region, kBlue, mesh);
  const csg::Mesh::Geometry g = mesh.GetGeometry();
  ASSERT_GT(g.vertexCount, 0u);
  for (uint32_t i = 0; i < g.vertexCount; ++i) EXPECT_EQ(g.vertices[i].GetColor(), kBlue);
  EXPECT_EQ(mesh.GetBounds().min, Point3(0, 0, 0) + kMeshOffset);
  EXPECT_EQ(mesh.GetBounds().max, Point3(2, 1, 1) + kMeshOffset);
  double area = 0;
  for (uint32_t t = 0; t + 2 < g.indexCount; t += 3) {
    const Point3 a = g.vertices[g.indices[t]].GetLocation();
    const Point3 b = g.vertices[g.indices[t + 1]].GetLocation();
    const Point3 c = g.vertices[g.indices[t + 2]].GetLocation();
    const Point3 u = b - a, v = c - a;
    const Point3 n(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
    // Half the length of the cross product is the triangle's area, whichever way it is wound.
    area += std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z) / 2;
  }
  // Top and bottom 2 each, front and back 2 each, the two ends 1 each: 10 in all. Missing or
  // doubled faces would change the sum.
  EXPECT_DOUBLE_EQ(area, 2 * 2 + 2 * 2 + 2 * 1);
}

}  // namespace
}  // namespace veldrin::game_engine
