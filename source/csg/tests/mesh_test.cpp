#include <cmath>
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
  info.x = 0;
  info.y = 2;
  return info;
}

Region<int, 2> TwoRects() {
  Region<int, 2> plane(Rect(I2(0, 0), I2(2, 1), 5));
  plane.AddUnique(Region<int, 2>(Rect(I2(0, 1), I2(1, 2), 5)));
  return plane;
}

TEST(Mesh, UnitCubeHasSixOutwardQuads) {
  Mesh mesh;
  RegionToMesh(Region<int, 3>(Cube<int, 3>(I3(0, 0, 0), 0)), mesh, P3(0, 0, 0), false, 0);
  const Mesh::Geometry g = mesh.GetGeometry();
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
  EXPECT_NE(mesh.AddVertex(Vertex(P3(nan, 0, 0))), mesh.AddVertex(Vertex(P3(nan, 0, 0))));
  EXPECT_EQ(mesh.AddVertex(Vertex(P3(0.0, 1, 2))), mesh.AddVertex(Vertex(P3(-0.0, 1, 2))));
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
  for (int i : {0, 1, 2, 0, 2, 7, 1, 2}) mesh.AddIndex(i);
  const Mesh::Geometry g = mesh.GetGeometry();
  ASSERT_EQ(g.indexCount, 3u);
  EXPECT_EQ(g.indices[2], 2u);
  EXPECT_TRUE(Logged("dropped 5 indices of triangles outside the 3 vertices"));
}

class MeshTJunctions : public ::veldrin::testing::ConfigFixture {
 protected:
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
  EXPECT_EQ(g.indexCount, 15u);
}

TEST_F(MeshTJunctions, LeavesTheMeshAloneWhenSwitchedOff) {
  Load(core::Config::GetInstance(), {"enable_t_junction_removal=false"});
  Mesh mesh;
  mesh.AddRegion(TwoRects(), Top(), 0);
  EXPECT_EQ(mesh.GetGeometry().indexCount, 12u);
}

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
