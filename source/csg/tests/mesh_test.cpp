/*
 * Builds meshes from small regions, planes and faces and checks their vertices, indices, colours,
 * bounds and duplicate count. The largest part turns a region into a list of steps, replays it
 * into two meshes, one fed whole planes and the other single rectangles, and requires both to
 * agree byte for byte. Offsets and palettes are steps too, because they act on what is added after
 * them, so the order of a list matters. Later tests cover the finishing work in GetGeometry, the
 * mesh pool and the split by material.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/tests/category_level.h"
#include "core/tests/config_fixture.h"
#include "core/tests/log_file.h"
#include "csg/mesh.h"
#include "csg/region_tools.h"

namespace veldrin::csg {
namespace {

using P3 = Point<double, 3>;
using I2 = Point<int, 2>;
using I3 = Point<int, 3>;
using Rect = Cube<int, 2>;
using Box3f = Cube<double, 3>;

P3 Cross(const P3& a, const P3& b) {
  return P3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

CsgVoxelVertex Vertex(const P3& at, float bone = 0) {
  return CsgVoxelVertex(at, bone, P3(0, 1, 0), Point<double, 4>(1, 1, 1, 1));
}

// The +Y plane at height 1, as the region tools describe it.
PlaneInfo<int, 3> Top() {
  PlaneInfo<int, 3> info;
  info.normal_dir = 1;
  info.reduced_coord = 1;
  info.normal_coord = 1;
  info.which = 1;
  // Plane coordinate 0 runs along world x and coordinate 1 along world z, so the plane point (1,
  // 1) becomes (1, 1, 1) before the mesh offset is added.
  info.x = 0;
  info.y = 2;
  return info;
}

// The rectangles share the corner (0, 1) and the tag, which leaves 7 distinct corners out of 8.
// The corner (1, 1) of the second lies inside the first one's edge from (0, 1) to (2, 1), the
// T-junction that the splitting tests rely on.
Region<int, 2> TwoRects() {
  Region<int, 2> plane(Rect(I2(0, 0), I2(2, 1), 5));
  plane.AddUnique(Region<int, 2>(Rect(I2(0, 1), I2(1, 2), 5)));
  return plane;
}

TEST(Mesh, UnitCubeHasSixOutwardQuads) {
  Mesh mesh;
  RegionToMesh(Region<int, 3>(Cube<int, 3>(I3(0, 0, 0), 0)), mesh, P3(0, 0, 0), false, 0);
  const Mesh::Geometry g = mesh.GetGeometry();
  // The faces that meet at a cube corner have different normals, so they cannot share a vertex: 6
  // faces with 4 corners give 24 vertices.
  EXPECT_EQ(g.vertexCount, 24u);
  ASSERT_EQ(g.indexCount, 36u);
  for (uint32_t t = 0; t < g.indexCount; t += 3) {
    const CsgVoxelVertex& a = g.vertices[g.indices[t]];
    const P3 pa = a.GetLocation();
    const P3 pb = g.vertices[g.indices[t + 1]].GetLocation();
    const P3 pc = g.vertices[g.indices[t + 2]].GetLocation();
    const P3 normal = a.GetNormal();
    // Counter-clockwise seen from where the normal points ...
    EXPECT_GT(Cross(pb - pa, pc - pa).Dot(normal), 0) << "triangle " << t / 3;
    // ... and that is outside the cube.
    const P3 centre = (pa + pb + pc) * (1.0 / 3) - P3(0.5, 0.5, 0.5);
    // The centre is measured from the middle of the cube: on the face at x = 1 it has x = 0.5, and
    // with the normal (1, 0, 0) the product is 0.5.
    EXPECT_GT(centre.Dot(normal), 0) << "triangle " << t / 3;
  }
  EXPECT_EQ(mesh.GetBounds(), Box3f(P3(0, 0, 0), P3(1, 1, 1), 0));
}

TEST(Mesh, SharedCornersShareVertices) {
  Mesh mesh;
  mesh.AddRegion(TwoRects(), Top(), 0);
  EXPECT_EQ(mesh.GetIndices().size(), 12u);
  EXPECT_EQ(mesh.GetVertices().size(), 7u);
  EXPECT_EQ(mesh.GetDuplicates(), 1u);
  // The default offset moves everything by (-0.5, 0, -0.5); tag 5 is red 5.
  const CsgVoxelVertex& first = mesh.GetVertices()[0];
  EXPECT_EQ(first.GetColor(), Color4(5, 0, 0, 0));
  EXPECT_EQ(first.location.y, 1.0f);
}

TEST(Mesh, VertexEqualityFollowsTheFloats) {
  Mesh mesh;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN is unequal to itself, so the later call cannot find the earlier vertex and gets a new
  // index.
  EXPECT_NE(mesh.AddVertex(Vertex(P3(nan, 0, 0))), mesh.AddVertex(Vertex(P3(nan, 0, 0))));
  EXPECT_EQ(mesh.AddVertex(Vertex(P3(0.0, 1, 2))), mesh.AddVertex(Vertex(P3(-0.0, 1, 2))));
  // 0.0 and -0.0 compare equal but differ in their bits, so a hash over the raw bytes would put
  // equal vertices in different buckets.
  EXPECT_EQ(CsgVoxelVertexHash()(Vertex(P3(0.0, 1, 2))),
            CsgVoxelVertexHash()(Vertex(P3(-0.0, 1, 2))));
  EXPECT_NE(mesh.AddVertex(Vertex(P3(0, 1, 2), 1)), mesh.AddVertex(Vertex(P3(0, 1, 2), 2)));
  EXPECT_EQ(mesh.GetDuplicates(), 1u);
}

TEST(Mesh, BonesShrinkTheirCorners) {
  Mesh mesh;
  mesh.SetOffset(P3(10, 20, 30));
  mesh.AddFace(P3(1, 1, 1), P3(2, 1, 1), P3(2, 1, 2), P3(1, 1, 2), P3(0, 1, 0), Color4(), 0);
  EXPECT_EQ(mesh.GetVertices()[0].GetLocation(), P3(11, 21, 31));
  mesh.AddFace(P3(1, 1, 1), P3(2, 1, 1), P3(2, 1, 2), P3(1, 1, 2), P3(0, 1, 0), Color4(), 10000);
  // Bone 10000 scales the corner down to zero before the offset is added, so the offset is what
  // remains.
  EXPECT_EQ(mesh.GetVertices().back().GetLocation(), P3(10, 20, 30));
  EXPECT_EQ(mesh.GetVertices().back().boneIndex, 10000.0f);
}

TEST(Mesh, BoundsFollowFacesOnly) {
  Mesh mesh;
  mesh.AddVertex(Vertex(P3(50, 50, 50)));
  EXPECT_EQ(mesh.GetBounds(), Box3f());
  mesh.SetOffset(P3(0, 0, 0));
  mesh.AddFace(P3(1, 1, 1), P3(2, 1, 1), P3(2, 1, 2), P3(1, 1, 2), P3(0, 1, 0), 0);
  // Grown from the zero box, which was never replaced.
  EXPECT_EQ(mesh.GetBounds(), Box3f(P3(0, 0, 0), P3(2, 1, 2), 0));
}

TEST(Mesh, ColoursComeFromTheOverrideThePaletteOrTheTag) {
  const Mesh::ColorMap palette = {{5, Color4(1, 2, 3, 4)}};
  Mesh mapped;
  mapped.SetColorMap(&palette).AddRegion(TwoRects(), Top(), 0);
  EXPECT_EQ(mapped.GetVertices()[0].GetColor(), Color4(1, 2, 3, 4));
  Mesh overridden;
  overridden.SetColorMap(&palette)
      .SetOverrideColor(Color4(9, 9, 9, 9))
      .AddRegion(TwoRects(), Top(), 0);
  EXPECT_EQ(overridden.GetVertices()[0].GetColor(), Color4(9, 9, 9, 9));
}

// One step of building a mesh. With `byRect` a plane goes in one AddRect at
// a time, which matches every corner against the whole mesh; otherwise as
// one AddRegion, which matches a plane's corners among themselves while
// that is the same.
using Step = std::function<void(Mesh&, bool byRect)>;

// The lambda copies the plane, its description and the bone, since steps are stored and run after
// the caller's objects may be gone. Rectangles go in the order of GetContents, on which the vertex
// order depends.
template <typename S>
Step PlaneStep(const Region<S, 2>& plane, const PlaneInfo<S, 3>& info, int bone) {
  return [=](Mesh& mesh, bool byRect) {
    if (!byRect) return mesh.AddRegion(plane, info, bone);
    for (const Cube<S, 2>& rect : plane.GetContents()) mesh.AddRect(rect, info, bone);
  };
}

// The planes RegionToMesh meshes.
template <typename S>
std::vector<Step> PlaneSteps(const Region<S, 3>& region, bool merge, int bone) {
  std::vector<Step> steps;
  RegionTools<S, 3>().ForEachPlane(region,
                                   [&](const Region<S, 2>& plane, const PlaneInfo<S, 3>& info) {
                                     // The callback gets a const plane, so merging works on a
                                     // copy. It joins rectangles and so changes which corners the
                                     // mesh is given.
                                     Region<S, 2> part = plane;
                                     if (merge) part.ForceOptimizeByMerge("test");
                                     steps.push_back(PlaneStep(part, info, bone));
                                   });
  return steps;
}

Step OffsetStep(const P3& offset) {
  return [=](Mesh& mesh, bool) { mesh.SetOffset(offset); };
}

std::vector<Step> Join(std::vector<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Operator == would take 0.0 and -0.0 as the same and a NaN as different from itself; comparing
// bytes does the reverse, which the -0 and NaN offsets need.
bool SameBits(const Box3f& a, const Box3f& b) {
  return std::memcmp(&a.min, &b.min, sizeof a.min) == 0 &&
         std::memcmp(&a.max, &b.max, sizeof a.max) == 0;
}

// Both ways must give the same vertices bit for bit, in the same order,
// the same indices, duplicate count and bounds.
void ExpectSameMeshBothWays(const std::vector<Step>& steps, bool finish) {
  Mesh planes, rects;
  for (const Step& step : steps) {
    step(planes, false);
    step(rects, true);
  }
  // GetGeometry does the finishing work, which can drop indices and split triangles, so with this
  // flag the comparison covers its results as well.
  if (finish) {
    planes.GetGeometry();
    rects.GetGeometry();
  }
  const std::vector<CsgVoxelVertex>& a = planes.GetVertices();
  const std::vector<CsgVoxelVertex>& b = rects.GetVertices();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i)
    ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof a[i]), 0)
        << "vertex " << i << " at " << a[i].GetLocation() << " and " << b[i].GetLocation();
  EXPECT_EQ(planes.GetIndices(), rects.GetIndices());
  EXPECT_EQ(planes.GetDuplicates(), rects.GetDuplicates());
  EXPECT_TRUE(SameBits(planes.GetBounds(), rects.GetBounds()))
      << planes.GetBounds() << " and " << rects.GetBounds();
  // Two empty meshes would agree on everything, so a case that produces nothing must fail.
  EXPECT_FALSE(a.empty());
}

// A fixed seed lets a failing case be repeated. Minimum corners fall on 0 to 7 steps and sizes on
// 1 to 3 (1 to 2 in y), which crowds the boxes together. The base shifts x alone.
template <typename S>
Region<S, 3> RandomBoxes(unsigned seed, int count, S scale, S base) {
  unsigned state = seed;
  auto next = [&](int n) {
    // Unsigned arithmetic wraps by definition. From seed 1 the state becomes 1103527590, its upper
    // 16 bits are 16838, and next(8) returns 16838 % 8 = 6.
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) % static_cast<unsigned>(n));
  };
  Region<S, 3> region;
  for (int i = 0; i < count; ++i) {
    const Point<S, 3> min(base + scale * next(8), scale * next(8), scale * next(8));
    const Point<S, 3> size(scale * (1 + next(3)), scale * (1 + next(2)), scale * (1 + next(3)));
    region.Add(Cube<S, 3>(min, min + size, 1 + next(3)));
  }
  return region;
}

// Cells with an even coordinate sum touch along edges but never by a face, so each face stays
// exposed and no two squares of a plane can merge. Diagonal squares still share corners. Side 6
// makes 108 cells and 648 faces.
Region<int, 3> Checkerboard(int side) {
  Region<int, 3> region;
  for (int x = 0; x < side; ++x)
    for (int y = 0; y < side; ++y)
      for (int z = 0; z < side; ++z)
        if ((x + y + z) % 2 == 0) region.AddUnique(Region<int, 3>(Cube<int, 3>(I3(x, y, z), 7)));
  return region;
}

TEST(Mesh, PlanesMatchTheirCornersAsTheWholeMeshWould) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int far = 1 << 25;  // floats there are 4 apart: neighbouring cells share corners
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  std::vector<Case> cases;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const Region<int, 3> boxes = RandomBoxes<int>(seed, 60, 1, 0);
    cases.push_back({"random boxes", PlaneSteps(boxes, seed % 2 == 0, 0)});
    cases.push_back({"random boxes, bone 3, offset",
                     Join({{OffsetStep(P3(0.25, -7, 3))}, PlaneSteps(boxes, true, 3)})});
  }
  cases.push_back({"checkerboard", PlaneSteps(Checkerboard(6), true, 0)});
  cases.push_back({"checkerboard unmerged, offset by whole cells",
                   Join({{OffsetStep(P3(1, 2, -3))}, PlaneSteps(Checkerboard(5), false, 0)})});
  // The scale is 0: all planes of an axis lie at the offset.
  cases.push_back({"bone 10000", PlaneSteps(Checkerboard(4), true, 10000)});
  // The scale is -1, and with a -0 offset the zeros keep their sign.
  cases.push_back(
      {"bone 20000, -0 offset", Join({{OffsetStep(P3(-0.0, -0.0, -0.0))},
                                      PlaneSteps(RandomBoxes<int>(9, 40, 1, -4), true, 20000)})});
  // The base goes into x, where steps of one cell are lost in a float: 33554433 is stored as
  // 33554432. Corners that differ as integers thus become one vertex.
  cases.push_back({"far cells", Join({{OffsetStep(P3(0, 0, 0))},
                                      PlaneSteps(RandomBoxes<int>(5, 80, 1, far), false, 0)})});
  // Here the offset causes the rounding, also along the normal, so planes one cell apart can land
  // at the same depth and corners have to be matched across planes.
  cases.push_back({"far along the normal",
                   Join({{OffsetStep(P3(far, far, far))}, PlaneSteps(Checkerboard(4), false, 0)})});
  // With y as NaN no vertex equals another, so each corner must get a vertex of its own, even
  // within one plane.
  cases.push_back(
      {"NaN offset on one axis",
       Join({{OffsetStep(P3(0, nan, 0))}, PlaneSteps(RandomBoxes<int>(6, 30, 1, 0), true, 0)})});
  cases.push_back({"real boxes", PlaneSteps(RandomBoxes<double>(7, 50, 0.375, -1.5), false, 2)});
  cases.push_back({"real boxes merged", PlaneSteps(RandomBoxes<double>(8, 50, 0.5, 0), true, 0)});
  // Tags alike in colour, and tags that all take one colour.
  static const Mesh::ColorMap palette = {{1, Color4(1, 2, 3, 4)}, {2, Color4(1, 2, 3, 4)}};
  // The palette is static so that the captureless lambda can name it and its address stays valid
  // while the steps run. Tag 3 has no entry in it.
  cases.push_back({"palette", Join({{[](Mesh& mesh, bool) { mesh.SetColorMap(&palette); }},
                                    PlaneSteps(RandomBoxes<int>(10, 60, 1, 0), false, 0)})});
  cases.push_back({"override colour",
                   Join({{[](Mesh& mesh, bool) { mesh.SetOverrideColor(Color4(9, 8, 7, 6)); }},
                         PlaneSteps(RandomBoxes<int>(11, 60, 1, 0), true, 0)})});
  // 2-D regions with plane descriptions of every kind, some not made by
  // the region tools.
  {
    Region<int, 2> flat;
    for (int i = 0; i < 6; ++i)
      flat.AddUnique(Region<int, 2>(Rect(I2(i, i % 2), I2(i + 1, 3), i % 2)));
    std::vector<Step> steps;
    for (int axis = 0; axis < 3; ++axis)
      for (int dir : {-1, 1, 2, 0}) {
        // Directions 2 and 0 are not unit directions, and x and y follow the axis cyclically: for
        // axis 1 they are 2 and 0, the reverse of Top().
        PlaneInfo<int, 3> info;
        info.normal_coord = axis;
        info.normal_dir = dir;
        info.reduced_coord = 2 + dir;
        info.which = 2 * axis + (dir > 0);
        info.x = (axis + 1) % 3;
        info.y = (axis + 2) % 3;
        steps.push_back(PlaneStep(flat, info, 0));
      }
    PlaneInfo<int, 3> folded = Top();
    folded.x = folded.normal_coord;  // one axis twice
    steps.push_back(PlaneStep(flat, folded, 0));
    cases.push_back({"2-D regions", steps});
  }
  // Vertices and faces that meet the planes' corners, from before, between
  // and after them; the same planes twice; an offset that moves planes
  // onto each other's depth; indices out of range.
  {
    const Region<int, 3> boxes = RandomBoxes<int>(12, 40, 1, 0);
    std::vector<Step> steps = Join({{OffsetStep(P3(0, 0, 0))}, PlaneSteps(boxes, true, 0)});
    steps.push_back([](Mesh& mesh, bool) {
      mesh.AddFace(P3(1, 1, 1), P3(2, 1, 1), P3(2, 1, 2), P3(1, 1, 2), P3(0, 1, 0),
                   Color4(static_cast<uint32_t>(1)), 0);
      mesh.AddIndex(1000000);
    });
    cases.push_back({"faces after planes", steps});
    cases.push_back({"planes twice, then moved by one cell", Join({PlaneSteps(boxes, true, 0),
                                                                   PlaneSteps(boxes, true, 0),
                                                                   {OffsetStep(P3(1, 1, 1))},
                                                                   PlaneSteps(boxes, false, 0)})});
    cases.push_back({"a vertex before planes", Join({{[](Mesh& mesh, bool) {
                                                       // With the default offset the cell corner (1, 1, 1)
                                                       // lands at (0.5, 1, 0.5), and 1 / 255 is the red of
                                                       // tag 1, so a plane corner may match this vertex.
                                                       mesh.AddVertex(CsgVoxelVertex(
                                                           P3(0.5, 1, 0.5), 0, P3(0, 1, 0),
                                                           Point<double, 4>(1 / 255.0, 0, 0, 0)));
                                                     }},
                                                     PlaneSteps(boxes, true, 0)})});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameMeshBothWays(c.steps, false);
    ExpectSameMeshBothWays(c.steps, true);
  }
}

// Enough corners that some of them share a 32-bit hash, in places and
// colours scattered enough that no hash can spread them all: cells strewn
// over a wide plane, and one cell drawn over and over in many colours.
TEST(Mesh, PlanesTellApartCornersWhoseHashesMeet) {
  uint32_t state = 1;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state;
  };
  Region<int, 2> strewn, stacked;
  for (int i = 0; i < 100000; ++i) {
    // The shift keeps 20 bits, which a float holds exactly even with the half-cell offset. About
    // 400000 corners form some 8e10 pairs, so with 2^32 hash values around 19 pairs can be
    // expected to collide.
    const I2 at(static_cast<int>(next() >> 12), static_cast<int>(next() >> 12));
    strewn.AddUnique(Rect(at, at + I2(1, 1), 3));
  }
  for (int i = 0; i < 100000; ++i)
    stacked.AddUnique(Rect(I2(0, 0), I2(1, 1), static_cast<int>(next())));
  {
    SCOPED_TRACE("strewn");
    ExpectSameMeshBothWays({PlaneStep(strewn, Top(), 0)}, false);
  }
  SCOPED_TRACE("stacked");
  ExpectSameMeshBothWays({PlaneStep(stacked, Top(), 0)}, false);
}

// Count gives the number of log lines that contain the text, not its occurrences. The log file is
// declared before the category level, so it exists before the level is raised and outlives it.
class MeshLog : public ::testing::Test {
 protected:
  bool Logged(const std::string& text) const { return Count(text) > 0; }
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& line : log_.Messages()) n += line.find(text) != std::string::npos;
    return n;
  }
  ::veldrin::testing::LogFile log_;
  ::veldrin::testing::ScopedCategoryLevel level_{log::categories.csg.meshtools, 9};
};

TEST_F(MeshLog, FinishingRunsOncePerChange) {
  Mesh mesh;
  mesh.AddRegion(TwoRects(), Top(), 0);
  mesh.GetGeometry();
  mesh.GetGeometry();
  // One duplicate beside 7 stored vertices is 1 / 8 = 12.5%. The count of 1 shows that the second
  // GetGeometry did not finish again.
  EXPECT_EQ(Count("12.50% of _vertices were duplicates (total:7)"), 1);
  mesh.AddIndex(0);
  mesh.GetGeometry();
  EXPECT_EQ(Count("% of _vertices were duplicates"), 1);  // AddIndex changes nothing
}

TEST_F(MeshLog, TrianglesOutsideTheVerticesAreDropped) {
  Mesh mesh;
  mesh.AddVertex(Vertex(P3(0, 0, 0)));
  mesh.AddVertex(Vertex(P3(1, 0, 0)));
  mesh.AddVertex(Vertex(P3(0, 0, 1)));
  // The triples are (0, 1, 2), kept; (0, 2, 7), dropped because there is no vertex 7; and the
  // incomplete (1, 2). That makes 3 + 2 = 5 dropped indices.
  for (int i : {0, 1, 2, 0, 2, 7, 1, 2}) mesh.AddIndex(i);
  const Mesh::Geometry g = mesh.GetGeometry();
  ASSERT_EQ(g.indexCount, 3u);
  EXPECT_EQ(g.indices[2], 2u);
  EXPECT_TRUE(Logged("dropped 5 indices of triangles outside the 3 vertices"));
}

class MeshTJunctions : public ::veldrin::testing::ConfigFixture {
 protected:
  // The configuration is one shared instance, so the switch must be put back or it would carry
  // over into later tests.
  void TearDown() override {
    Load(core::Config::GetInstance(), {"enable_t_junction_removal=false"});
    ConfigFixture::TearDown();
  }
};

TEST_F(MeshTJunctions, SplitsAnEdgeThroughAnotherQuadsCorner) {
  Load(core::Config::GetInstance(), {"enable_t_junction_removal=true"});
  Mesh mesh;
  mesh.AddRegion(TwoRects(), Top(), 0);
  const size_t vertices = mesh.GetVertices().size();
  const Mesh::Geometry g = mesh.GetGeometry();
  // The first quad's top edge runs through (1, 1, 1) (offset -0.5, 0, -0.5),
  // the second quad's corner: one triangle is split, reusing that vertex.
  EXPECT_EQ(g.vertexCount, vertices);
  // Splitting turns one triangle into two: 12 + 3 = 15.
  EXPECT_EQ(g.indexCount, 15u);
}

TEST_F(MeshTJunctions, LeavesTheMeshAloneWhenSwitchedOff) {
  Load(core::Config::GetInstance(), {"enable_t_junction_removal=false"});
  Mesh mesh;
  mesh.AddRegion(TwoRects(), Top(), 0);
  EXPECT_EQ(mesh.GetGeometry().indexCount, 12u);
}

TEST_F(MeshTJunctions, SplitVerticesAreMatchedAgainstThePlanesCorners) {
  Load(core::Config::GetInstance(), {"enable_t_junction_removal=true"});
  ExpectSameMeshBothWays(PlaneSteps(RandomBoxes<int>(13, 12, 1, 0), true, 0), true);
}

// A mesh is recycled when a PooledMesh holding the last reference is destroyed. The test gives up
// a mesh that is still held elsewhere, then one that is not.
TEST(MeshPool, IsAStackOfClearedMeshes) {
  std::shared_ptr<Mesh> firstHolder = AcquireMesh();
  Mesh* const first = firstHolder.get();
  const std::shared_ptr<Mesh> second = AcquireMesh();
  EXPECT_NE(first, second.get());
  first->AddVertex(Vertex(P3(1, 1, 1)));
  Mesh* firstRaw = first;
  Mesh* secondRaw = second.get();
  { PooledMesh give(second); }  // `second` still holds it: not recycled
  {
    std::shared_ptr<Mesh> last = firstHolder;
    // Dropping this reference leaves one owner, and the move hands that ownership on; a copy would
    // leave a second owner and stop the recycling.
    firstHolder.reset();
    PooledMesh give(std::move(last));
  }
  EXPECT_TRUE(firstRaw->IsEmpty());
  const std::shared_ptr<Mesh> again = AcquireMesh();
  EXPECT_EQ(again.get(), firstRaw);
  EXPECT_NE(AcquireMesh().get(), secondRaw);
}

TEST(Mesh, ByMaterial) {
  Region<int, 3> region(Cube<int, 3>(I3(0, 0, 0), 0x0000FF));             // red
  region.AddUnique(Region<int, 3>(Cube<int, 3>(I3(5, 0, 0), 0x00FF00)));  // green
  const core::StaticString stone("materials/stone.json"), fallback("materials/voxel.material.json");
  MeshesByMaterial meshes;
  RegionToMeshesByMaterial(region, meshes, P3(0, 0, 0), {}, fallback, 0);
  ASSERT_EQ(meshes.size(), 1u);
  EXPECT_EQ(meshes[fallback]->GetIndices().size(), 72u);
  meshes.clear();
  RegionToMeshesByMaterial(region, meshes, P3(0, 0, 0), {{Color3(255, 0, 0), stone}}, fallback, 0);
  ASSERT_EQ(meshes.size(), 2u);
  EXPECT_EQ(meshes[stone]->GetIndices().size(), 36u);
  EXPECT_EQ(meshes[stone]->GetVertices()[0].GetColor(), Color4(255, 0, 0, 0));
  // Present meshes are appended to.
  RegionToMeshesByMaterial(region, meshes, P3(0, 0, 0), {{Color3(255, 0, 0), stone}}, fallback, 0);
  EXPECT_EQ(meshes[stone]->GetIndices().size(), 72u);
}

}  // namespace
}  // namespace veldrin::csg
