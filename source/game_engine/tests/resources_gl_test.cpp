/*
 * Creates textures, geometries, materials and a font through the facade and checks what they leave
 * in the Kiln3D engine: handles, names, pixels, overlay batches and log lines. A handle of 0 means
 * there is no resource, and the facade object around it must still accept calls. Tests that expect
 * a resource to be gone drop the object first, then call k3dReleaseUnusedResources, then look the
 * name up. The tests that draw overlays clear them at the end, so that their batches aren't left
 * for later code to count.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "csg/color.h"
#include "csg/cube.h"
#include "csg/mesh.h"
#include "game_engine/font.h"
#include "game_engine/legacy_game_engine/geometry_info.h"
#include "game_engine/legacy_game_engine/kiln_geometry.h"
#include "game_engine/legacy_game_engine/kiln_material.h"
#include "game_engine/legacy_game_engine/kiln_texture.h"
#include "game_engine/material.h"
#include "game_engine/tests/facade_fixture.h"
#include "game_engine/texture.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/modules.h"
#include "kiln3d/renderer.h"
#include "kiln3d/texture_resource.h"

namespace veldrin::game_engine {
namespace {

using testing::FacadeGlTest;

// Has to match the type the facade creates materials with, or adding the shared name below would
// not give back the same handle.
constexpr int kMaterialType = 4;

// Formats outside 0 to 2 fall back to 0. Flags are translated bit by bit, 1 to 1, 2 to 4 and 4 to
// 128, and other bits are dropped, so 7 gives 1 + 4 + 128 = 133 and 0xff gives the same.
TEST(TextureMaps, FacadeFormatsAndFlagsBecomeTheEngines) {
  EXPECT_EQ(KilnTexture::EngineFormat(0), 6);
  EXPECT_EQ(KilnTexture::EngineFormat(1), 10);
  EXPECT_EQ(KilnTexture::EngineFormat(2), 11);
  EXPECT_EQ(KilnTexture::EngineFormat(3), 0);
  EXPECT_EQ(KilnTexture::EngineFormat(-1), 0);
  struct Case {
    int flags;
    int engine;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 4}, Case{4, 128}, Case{7, 133}, Case{8, 0},
                        Case{0xff, 133}}) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(KilnTexture::EngineFlags(c.flags), c.engine);
  }
}

class ResourcesTest : public FacadeGlTest {};

TEST_F(ResourcesTest, TexturePixelsAreWrittenAndReadThroughTheCallback) {
  auto texture = engine_.CreateTexture("t/pixels", 4, 4, 2, 2);
  // The cast is unchecked: it relies on the engine under test making KilnTexture objects.
  const K3DRes handle = std::static_pointer_cast<KilnTexture>(texture)->GetResource();
  ASSERT_NE(handle, 0);
  EXPECT_STREQ(k3dGetResName(handle), "t/pixels");
  // One byte for each of the 4 x 4 texels.
  std::vector<uint8_t> written(16);
  // The values run from 0 to 225, so they fit a byte and all differ; a shifted or repeated row
  // would show.
  for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<uint8_t>(i * 15);
  int calls = 0;
  texture->AccessPixels(Texture::WRITE, [&](void* pixels) {
    ++calls;
    std::memcpy(pixels, written.data(), written.size());
  });
  std::vector<uint8_t> read(16);
  texture->AccessPixels(Texture::READ, [&](void* pixels) {
    ++calls;
    std::memcpy(read.data(), pixels, read.size());
  });
  // One call for each access, made before AccessPixels returns, since the lambdas use locals by
  // reference and the results are read at once.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(read, written);
}

TEST_F(ResourcesTest, ATakenTextureNameGivesNoTexture) {
  // Held until the end of the test, so the name is still taken when the second texture asks for
  // it.
  auto first = engine_.CreateTexture("t/taken", 2, 2, 0, 0);
  auto second = engine_.CreateTexture("t/taken", 2, 2, 0, 0);
  EXPECT_EQ(std::static_pointer_cast<KilnTexture>(second)->GetResource(), 0);
  bool called = false;
  // With no resource there are no pixels to hand out, so the callback must not run at all.
  second->AccessPixels(Texture::READ | Texture::WRITE, [&](void*) { called = true; });
  EXPECT_FALSE(called);
}

TEST_F(ResourcesTest, ATextureReleasesItsResource) {
  engine_.CreateTexture("t/gone", 2, 2, 1, 0).reset();
  // The look-up comes after this sweep, which removes resources that nothing refers to any longer.
  k3dReleaseUnusedResources();
  EXPECT_EQ(k3dFindResource(Kiln3D::TextureResource::kType, "t/gone"), 0);
}

// A quad of four voxel vertices, two triangles.
struct Quad {
  std::vector<csg::CsgVoxelVertex> vertices;
  // The two triangles share the diagonal from corner 0 to corner 2, and their winding agrees with
  // the upward normal.
  std::vector<uint32_t> indices = {0, 1, 2, 2, 3, 0};
  Quad() {
    const csg::Point3 normal(0, 1, 0);
    const csg::Color4 colour(255, 0, 0, 255);
    for (const csg::Point3& p :
         {csg::Point3(0, 0, 0), csg::Point3(0, 0, 1), csg::Point3(1, 0, 1), csg::Point3(1, 0, 0)})
      vertices.emplace_back(p, normal, colour);
  }
};

// Offsets are running bounds: a level spans from its own entry to the next. OneLevel(4, 6) gives
// level 0 the vertices 0 to 3 and the indices 0 to 5, relying on the first entries being zero by
// default.
GeometryInfo OneLevel(uint32_t vertices, uint32_t indices) {
  GeometryInfo info;
  info.vertexOffsets[1] = vertices;
  info.indexOffsets[1] = indices;
  info.lodCount = 1;
  return info;
}

K3DRes ResourceOf(const std::shared_ptr<Geometry>& geometry) {
  return std::static_pointer_cast<KilnGeometry>(geometry)->GetResource();
}

TEST_F(ResourcesTest, GeometriesAreNumberedAndReleased) {
  const Quad quad;
  auto first = engine_.CreateGeometry(quad.vertices.data(), quad.indices.data(), OneLevel(4, 6));
  auto second = engine_.CreateGeometry(quad.vertices.data(), quad.indices.data(), OneLevel(4, 6));
  ASSERT_NE(ResourceOf(first), 0);
  ASSERT_NE(ResourceOf(second), 0);
  const std::string firstName = k3dGetResName(ResourceOf(first));
  // Checks that the name begins with "geo"; the number is parsed from what follows, so the test
  // stops here if it doesn't.
  ASSERT_EQ(firstName.rfind("geo", 0), 0u);
  const int number = std::stoi(firstName.substr(3));
  EXPECT_GE(number, 1);
  // Only the step of one is fixed, because the first number depends on how many geometries were
  // made before this test.
  EXPECT_EQ(k3dGetResName(ResourceOf(second)), "geo" + std::to_string(number + 1));

  // Copied before the reset, as the name is needed for the look-up once the resource is gone.
  const std::string secondName = k3dGetResName(ResourceOf(second));
  second.reset();
  k3dReleaseUnusedResources();
  EXPECT_EQ(k3dFindResource(10, secondName.c_str()), 0);
  // The first geometry is still held, so the same sweep must leave it in place.
  EXPECT_NE(k3dFindResource(10, firstName.c_str()), 0);
}

TEST_F(ResourcesTest, GeometryWithoutAFirstLevelGetsNoResource) {
  const Quad quad;
  struct Case {
    const char* name;
    GeometryInfo info;
  };
  GeometryInfo noLevels = OneLevel(4, 6);
  noLevels.lodCount = 0;
  GeometryInfo tooMany = OneLevel(4, 6);
  tooMany.lodCount = 7;  // three offsets hold two levels at most
  // These equal the offsets before them, which makes the second level empty: 4 - 4 vertices and 6
  // - 6 indices.
  tooMany.vertexOffsets[2] = 4;
  tooMany.indexOffsets[2] = 6;
  const Case cases[] = {
      {"no levels", noLevels},
      {"no vertices", OneLevel(0, 6)},
      {"no indices", OneLevel(4, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResourceOf(engine_.CreateGeometry(quad.vertices.data(), quad.indices.data(), c.info)),
              0);
  }
  // Too high a level count is no reason for refusal as long as the first level has content.
  EXPECT_NE(ResourceOf(engine_.CreateGeometry(quad.vertices.data(), quad.indices.data(), tooMany)),
            0);
}

K3DRes HandleOf(const std::shared_ptr<Material>& material) {
  return std::static_pointer_cast<KilnMaterial>(material)->GetResource();
}

TEST_F(ResourcesTest, MaterialsOfOneNameShareTheResource) {
  veldrin::testing::LogFile log;
  // Raises the category's level for this scope so that the created and destroying lines reach the
  // log.
  veldrin::testing::ScopedCategoryLevel level(log::categories.game_engine, 5);
  auto first = engine_.CreateMaterial("m/shared.json");
  auto second = engine_.CreateMaterial("m/shared.json");
  const K3DRes handle = HandleOf(first);
  ASSERT_NE(handle, 0);
  EXPECT_EQ(HandleOf(second), handle);
  first.reset();
  second.reset();
  // Both objects are gone but no sweep has run, and the name still leads to the same handle.
  EXPECT_EQ(k3dAddResource(kMaterialType, "m/shared.json", 0), handle);
  std::vector<std::string> lines;
  for (const auto& entry : log.Entries())
    if (entry.category == "game_engine") lines.push_back(entry.message);
  const std::string created = "created material " + std::to_string(handle);
  const std::string destroyed = "destroying material " + std::to_string(handle);
  // Each facade object logs its own creation and destruction, so one shared resource leaves four
  // lines with the same handle.
  EXPECT_EQ(lines, (std::vector<std::string>{created, created, destroyed, destroyed}));
}

TEST_F(ResourcesTest, AnEmptyMaterialNameIsNoResource) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.game_engine, 5);
  auto material = engine_.CreateMaterial("");
  EXPECT_EQ(HandleOf(material), 0);
  EXPECT_FALSE(material->SetUniform("tint", 1, 2, 3, 4));
  EXPECT_FALSE(material->SetSampler("albedo", "t/a.png", 0, 0, 0));
  // Dropped before the log is read, so a destroying line would be seen; with handle 0 none is
  // expected.
  material.reset();
  std::vector<std::string> lines;
  for (const auto& entry : log.Entries())
    if (entry.category == "game_engine") lines.push_back(entry.message);
  EXPECT_EQ(lines, (std::vector<std::string>{"created material 0"}));
}

TEST_F(ResourcesTest, OverlayQuadsCarryTheirCornersAndColour) {
  auto material = engine_.CreateMaterial("m/overlay.json");
  csg::Rect2 rect;
  rect.min = csg::Point2(0, 0);
  rect.max = csg::Point2(1, 1);
  material->DrawOverlay(rect, csg::Color3(255, 128, 0));
  Kiln3D::Renderer& renderer = Kiln3D::Modules::renderer();
  ASSERT_EQ(renderer.overlayBatches().size(), 1u);
  const Kiln3D::OverlayBatch& batch = renderer.overlayBatches()[0];
  // Guards the read of 16 floats below, which needs four vertices of four floats.
  ASSERT_EQ(batch.vertCount, 4u);
  EXPECT_FLOAT_EQ(batch.colRGBA[0], 1.0f);
  EXPECT_FLOAT_EQ(batch.colRGBA[1], 128 / 255.0f);
  EXPECT_FLOAT_EQ(batch.colRGBA[2], 0.0f);
  EXPECT_FLOAT_EQ(batch.colRGBA[3], 1.0f);
  // firstVert counts vertices, so it is multiplied by the four floats each one takes.
  const float* v = renderer.overlayVertices() + 4 * batch.firstVert;
  const std::vector<float> corners(v, v + 16);
  // Each vertex is x, y, u, v, with v running against y: the corner (0, 1) has the texture
  // coordinates (0, 0), and (0, 0) has (0, 1).
  EXPECT_EQ(corners, (std::vector<float>{0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0, 1, 1}));
  k3dClearOverlays();
}

TEST_F(ResourcesTest, TextDrawsAtMostSixtyFourCharacters) {
  auto font = engine_.CreateFont("overlays/font.material.json");
  // Six characters more than the limit: 70 go in, and 64 quads of four vertices, 256 in all,
  // should come out.
  font->DrawText(csg::Point2(10, 20), csg::Color3(255, 255, 255), 16, std::string(70, 'x').c_str());
  Kiln3D::Renderer& renderer = Kiln3D::Modules::renderer();
  uint32_t vertices = 0;
  // Summed over all batches, so the result doesn't depend on how the text is split among them.
  for (const auto& batch : renderer.overlayBatches()) vertices += batch.vertCount;
  EXPECT_EQ(vertices, 64u * 4);
  ASSERT_FALSE(renderer.overlayBatches().empty());
  EXPECT_FLOAT_EQ(renderer.overlayBatches()[0].colRGBA[0], 1.0f);
  k3dClearOverlays();
}

}  // namespace
}  // namespace veldrin::game_engine
