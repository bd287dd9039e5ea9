/*
 * Drives UiBuffer through Update and reads the texture back, so the whole way from a picture in
 * memory through the pixel buffer to the texels is under test. The tests make pictures with
 * Picture, name the dirty boxes with RegionOf and MakeBox, and compare Texture with what they
 * passed in. Where two pictures of one size are used they differ in salt, so a texel tells which
 * update wrote it. Log lines confirm resizes and rejected bounds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "game_engine/legacy_game_engine/ui_buffer.h"
#include "game_engine/tests/facade_fixture.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/modules.h"
#include "kiln3d/pixel_buffer_resource.h"
#include "kiln3d/resource_manager.h"

namespace veldrin::game_engine {
namespace {

using Box = csg::Cube<int, 2>;

csg::Region<int, 2> RegionOf(std::initializer_list<Box> boxes) {
  csg::Region<int, 2> region;
  for (const Box& box : boxes) region.AppendForLoad(box);
  return region;
}

// The max corner is exclusive: MakeBox(2, 5, 6, 6) covers x 2 to 5 of row 5, four pixels.
Box MakeBox(int x0, int y0, int x1, int y1) {
  return Box(csg::Point<int, 2>(x0, y0), csg::Point<int, 2>(x1, y1));
}

// A browser picture whose every pixel names its place, and the texture's
// content read back.
class UiBufferTest : public testing::FacadeGlTest {
 protected:
  // The multiplier is odd, so modulo 2^32 no two pixels of a picture are equal, and two salts give
  // different values at every index. Pixel 0 is the salt itself.
  std::vector<uint32_t> Picture(const csg::Point<int, 2>& size, uint32_t salt) {
    std::vector<uint32_t> pixels(size_t(size.x) * size.y);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint32_t(i) * 2654435761u ^ salt;
    return pixels;
  }
  std::vector<uint32_t> Texture() {
    int w = 0, h = 0, comps = 0;
    // Sized from the buffer's own record, which the checks below then hold against the dimensions
    // the texture reports.
    std::vector<uint32_t> texels(size_t(buffer_.GetSize().x) * buffer_.GetSize().y);
    EXPECT_TRUE(k3dGetTextureData(buffer_.GetTexture(), &w, &h, &comps, texels.data(),
                                  int(texels.size() * 4)));
    EXPECT_EQ(w, buffer_.GetSize().x);
    EXPECT_EQ(h, buffer_.GetSize().y);
    return texels;
  }
  // Gives 0 when the handle does not resolve, so a missing pixel buffer shows up as a failed size
  // check.
  uint32_t PixelBufferSize() {
    auto* pbo = static_cast<Kiln3D::PixelBufferResource*>(
        Kiln3D::Modules::resMan().resolveResHandle(uint32_t(buffer_.GetPixelBuffer())));
    return pbo ? pbo->getSize() : 0;
  }
  bool Logged(const std::string& text) {
    for (const std::string& line : log_.Messages())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // Members are built in this order and destroyed in reverse, so the log capture and the category
  // level are in place before buffer_ exists and last until it is gone.
  veldrin::testing::LogFile log_;
  veldrin::testing::ScopedCategoryLevel level_{log::categories.renderer.ui_buffer, 5};
  UiBuffer buffer_;
};

TEST_F(UiBufferTest, FirstUpdateAllocatesTheSetAndCopiesTheDirtyBox) {
  const csg::Point<int, 2> size(1280, 720);
  const std::vector<uint32_t> picture = Picture(size, 7);
  EXPECT_EQ(buffer_.GetMaterial(), 0);
  buffer_.Update(size, RegionOf({MakeBox(0, 0, 1280, 720)}), picture.data());
  // 1280 * 720 pixels of 4 bytes each.
  EXPECT_EQ(PixelBufferSize(), 3686400u);
  // Equality alone would also hold if both handles were 0, which the next check rules out.
  EXPECT_EQ(k3dFindResource(4, "ui_mat 0"), buffer_.GetMaterial());
  EXPECT_NE(buffer_.GetMaterial(), 0);
  EXPECT_TRUE(k3dIsResLoaded(buffer_.GetMaterial()));
  EXPECT_EQ(Texture(), picture);
  EXPECT_TRUE(Logged("resizing ui buffer to (1280, 720) (old:(0, 0))."));
}

TEST_F(UiBufferTest, OnlyTheDirtyBoxesReachTheTexture) {
  const csg::Point<int, 2> size(64, 40);
  const std::vector<uint32_t> first = Picture(size, 1), second = Picture(size, 2);
  buffer_.Update(size, RegionOf({MakeBox(0, 0, 64, 40)}), first.data());
  const K3DRes material = buffer_.GetMaterial();
  // Whatever the pixel buffer holds outside the boxes stays out of the
  // texture, in their rows and between them.
  auto* staging =
      static_cast<uint32_t*>(k3dMapResStream(buffer_.GetPixelBuffer(), 0, 0, 0, false, true));
  // Stops the test here if mapping failed, before the fill writes through the pointer.
  ASSERT_NE(staging, nullptr);
  std::fill_n(staging, size_t(size.x) * size.y, 0xDEADBEEFu);
  // Boxes in rows 5 and 30, and one of several rows narrower than the
  // picture, whose rows lie a picture's row apart.
  buffer_.Update(size,
                 RegionOf({MakeBox(2, 5, 6, 6), MakeBox(10, 12, 17, 20), MakeBox(60, 30, 64, 31)}),
                 second.data());
  EXPECT_EQ(buffer_.GetMaterial(), material) << "same size: no reallocation";
  const std::vector<uint32_t> texels = Texture();
  for (int y = 0; y < size.y; ++y) {
    for (int x = 0; x < size.x; ++x) {
      const size_t i = size_t(y) * size.x + x;
      // The same three boxes written as half-open ranges. The middle one starts at pixel 12 * 64 +
      // 10 = 778 and its next row at 842, so a copy that packed its 7-pixel rows together would
      // put wrong values here.
      const bool copied = (y == 5 && x >= 2 && x < 6) || (y == 30 && x >= 60) ||
                          (y >= 12 && y < 20 && x >= 10 && x < 17);
      ASSERT_EQ(texels[i], copied ? second[i] : first[i]) << x << "," << y;
    }
  }
}

TEST_F(UiBufferTest, BoundsOutsideThePictureSkipTheWholeUpdate) {
  const csg::Point<int, 2> size(32, 16);
  const std::vector<uint32_t> first = Picture(size, 3), second = Picture(size, 4);
  buffer_.Update(size, RegionOf({MakeBox(0, 0, 32, 16)}), first.data());
  // max.x equal to the width is the last valid edge.
  buffer_.Update(size, RegionOf({MakeBox(30, 0, 32, 1)}), second.data());
  EXPECT_EQ(Texture()[31], second[31]);
  // One box too wide, one starting left of the picture and one a row too tall. Each travels with a
  // valid box over x 0 to 3 of row 1.
  for (const Box& bad : {MakeBox(0, 1, 33, 2), MakeBox(-1, 1, 4, 2), MakeBox(0, 1, 4, 17)}) {
    SCOPED_TRACE(bad.max.x);
    buffer_.Update(size, RegionOf({MakeBox(0, 1, 4, 2), bad}), second.data());
    // Pixel (1, 1) lies in the valid box, so its old value proves that the valid box was dropped
    // along with the bad one.
    EXPECT_EQ(Texture()[size_t(size.x) + 1], first[size_t(size.x) + 1]);
  }
  EXPECT_TRUE(
      Logged("ignoring to update ui buffer with invalid bounds:((0, 1) - (33, 2)) size:(32, 16)"));
}

TEST_F(UiBufferTest, BoxesWithoutRowsOrColumnsTouchNothing) {
  const csg::Point<int, 2> size(8, 8);
  const std::vector<uint32_t> first = Picture(size, 5), second = Picture(size, 6);
  buffer_.Update(size, RegionOf({MakeBox(0, 0, 8, 8)}), first.data());
  // A box at the bottom edge with no rows would start one row past both
  // buffers.
  buffer_.Update(size, RegionOf({MakeBox(0, 8, 8, 8), MakeBox(3, 2, 3, 6), MakeBox(1, 1, 2, 2)}),
                 second.data());
  std::vector<uint32_t> expected = first;
  // Index 9 is pixel (1, 1) of the 8-wide picture, the one box with an area. It must still arrive,
  // so empty boxes are passed over one by one and do not cancel the update.
  expected[9] = second[9];
  EXPECT_EQ(Texture(), expected);
}

TEST_F(UiBufferTest, ANewSizeReplacesTheSet) {
  const std::vector<uint32_t> small = Picture({16, 16}, 8), large = Picture({48, 20}, 9);
  buffer_.Update({16, 16}, RegionOf({MakeBox(0, 0, 16, 16)}), small.data());
  const K3DRes oldTexture = buffer_.GetTexture();
  buffer_.Update({48, 20}, RegionOf({MakeBox(0, 0, 4, 4)}), large.data());
  EXPECT_EQ(buffer_.GetSize(), (csg::Point<int, 2>(48, 20)));
  EXPECT_EQ(PixelBufferSize(), 48u * 20 * 4);
  EXPECT_NE(buffer_.GetTexture(), oldTexture);
  // The name now leads to the new texture, not to the one it replaced.
  EXPECT_EQ(k3dFindResource(7, "ui_texture 0"), buffer_.GetTexture());
  // Outside the dirty box the new texture starts cleared.
  const std::vector<uint32_t> texels = Texture();
  EXPECT_EQ(texels[0], large[0]);
  // Column 40 of the last row, far from the 4 x 4 dirty box.
  EXPECT_EQ(texels[size_t(48) * 19 + 40], 0u);
  EXPECT_TRUE(Logged("resizing ui buffer to (48, 20) (old:(16, 16))."));
}

}  // namespace
}  // namespace veldrin::game_engine
