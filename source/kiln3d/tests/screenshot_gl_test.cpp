#include "kiln3d/screenshots.h"

#include <png.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kiln3d/gl_loader.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/render_device.h"
#include "kiln3d/tests/engine_fixture.h"
#include "kiln3d/tests/pixel_check.h"
#include "kiln3d/texture_resource.h"

namespace Kiln3D {
namespace {

namespace fs = std::filesystem;
using testing::EngineTest;

constexpr int kSize = 128;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// RGB rows in file order (top row first).
std::vector<uint8_t> DecodePng(const std::string& bytes, int& width, int& height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  std::vector<uint8_t> pixels;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return pixels;
  image.format = PNG_FORMAT_RGB;
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) pixels.clear();
  return pixels;
}

class ScreenshotTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // One folder per process: the driver variants of this program run at
    // the same time, and the leftover-file check reads the whole folder.
    dir_ = testing::TestOutputPath("screenshot", "").parent_path() /
           ("screenshots-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }

  // Grey with a red strip along the bottom and a blue block at the top
  // right, so that turned or mirrored rows show. RGBA bytes, bottom row
  // first, as glReadPixels gives them.
  testing::Image DrawFrame() {
    RenderDevice& d = device();
    d.setViewport(0, 0, kSize, kSize);
    d.setRenderBuffer(0);
    gl::glEnable(GL_SCISSOR_TEST);
    const struct {
      int x, y, w, h;
      float r, g, b;
    } fills[] = {{0, 0, kSize, kSize, 0.5f, 0.5f, 0.5f},
                 {0, 0, kSize, 16, 1.0f, 0.0f, 0.0f},
                 {96, 100, 32, 28, 0.0f, 0.2f, 1.0f}};
    for (const auto& f : fills) {
      gl::glScissor(f.x, f.y, f.w, f.h);
      gl::glClearColor(f.r, f.g, f.b, 1.0f);
      gl::glClear(GL_COLOR_BUFFER_BIT);
    }
    gl::glDisable(GL_SCISSOR_TEST);
    testing::Image image;
    image.width = image.height = kSize;
    image.rgba.resize(kSize * kSize * 4);
    gl::glFinish();
    gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl::glReadBuffer(GL_BACK_LEFT);
    gl::glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    return image;
  }

  fs::path dir_;
};

TEST_F(ScreenshotTest, BackBufferFilesHoldTheReadFrameInTheirRowOrder) {
  const testing::Image frame = DrawFrame();
  const fs::path tga = dir_ / "ScreenshotTest_back_buffer.tga";
  const fs::path png = dir_ / "ScreenshotTest_back_buffer.png";
  ASSERT_TRUE(Kiln3DUtils::screenshot(tga.c_str(), 0));
  ASSERT_TRUE(Kiln3DUtils::screenshot(png.c_str(), 0));

  // TGA: its header says bottom-up, so the rows stay as read, as BGR.
  const std::string tgaFile = ReadFile(tga);
  ASSERT_EQ(tgaFile.size(), 18u + kSize * kSize * 3);
  const auto* header = reinterpret_cast<const uint8_t*>(tgaFile.data());
  EXPECT_EQ(header[2], 2);
  EXPECT_EQ(header[12] | header[13] << 8, kSize);
  EXPECT_EQ(header[14] | header[15] << 8, kSize);
  EXPECT_EQ(header[16], 24);
  EXPECT_EQ(header[17], 0);
  int tgaMismatches = 0;
  for (int p = 0; p < kSize * kSize; ++p) {
    const uint8_t* bgr = header + 18 + p * 3;
    const uint8_t* rgba = &frame.rgba[static_cast<size_t>(p) * 4];
    tgaMismatches += bgr[0] != rgba[2] || bgr[1] != rgba[1] || bgr[2] != rgba[0];
  }
  EXPECT_EQ(tgaMismatches, 0);

  // PNG: the file's first row is the frame's top row.
  int width = 0, height = 0;
  const std::vector<uint8_t> rgb = DecodePng(ReadFile(png), width, height);
  ASSERT_EQ(width, kSize);
  ASSERT_EQ(height, kSize);
  ASSERT_EQ(rgb.size(), static_cast<size_t>(kSize * kSize * 3));
  int pngMismatches = 0;
  for (int row = 0; row < kSize; ++row) {
    for (int x = 0; x < kSize; ++x) {
      const uint8_t* got = &rgb[(static_cast<size_t>(row) * kSize + x) * 3];
      const testing::Rgba8 want = frame.at(x, kSize - 1 - row);
      pngMismatches += got[0] != want[0] || got[1] != want[1] || got[2] != want[2];
    }
  }
  EXPECT_EQ(pngMismatches, 0);
  // The top left is grey, the bottom left red: the frame is not turned.
  EXPECT_EQ(rgb[0], 128);
  EXPECT_EQ(rgb[(static_cast<size_t>(kSize - 1) * kSize) * 3], 255);
}

TEST_F(ScreenshotTest, OnlyTheTwoEndingsWriteAndAFailureKeepsTheOlderFile) {
  DrawFrame();
  const fs::path upper = dir_ / "ScreenshotTest_upper.TGA";
  fs::remove(upper);
  EXPECT_FALSE(Kiln3DUtils::screenshot(upper.c_str(), 0));
  ASSERT_TRUE(fs::exists(upper));
  EXPECT_EQ(fs::file_size(upper), 0u);
  EXPECT_FALSE(Kiln3DUtils::screenshot(nullptr, 0));
  EXPECT_FALSE(Kiln3DUtils::screenshot((dir_ / "missing" / "x.png").c_str(), 0));

  const fs::path kept = dir_ / "ScreenshotTest_kept.png";
  ASSERT_TRUE(Kiln3DUtils::screenshot(kept.c_str(), 0));
  const std::string before = ReadFile(kept);
  EXPECT_FALSE(Kiln3DUtils::screenshot(kept.c_str(), 0x7FFFFFF0));  // no such texture
  EXPECT_TRUE(k3dGetError());
  EXPECT_EQ(ReadFile(kept), before);
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_NE(entry.path().extension(), ".tmp");
}

TEST_F(ScreenshotTest, FloatTexturesGiveTheirPixelsAndPngBytes) {
  if (!device().caps().texFloat) GTEST_SKIP() << "the driver has no float textures";
  const int32_t tex = k3dCreateTexture("shotFloats", 2, 2, 6, TextureResFlags::NoTexMipmaps);
  ASSERT_NE(tex, 0);
  auto* texels = static_cast<float*>(
      k3dMapResStream(tex, TextureElems::ImageElem, 0, TextureElems::ImgPixelStream, false, true));
  ASSERT_NE(texels, nullptr);
  // Row 0 red then half green; row 1 blue then clamped white with alpha 0.5.
  const float values[16] = {1, 0, 0, 1, 0, 0.5f, 0, 1, 0, 0, 1, 1, 2, 2, 2, 0.5f};
  std::memcpy(texels, values, sizeof values);
  k3dUnmapResStream(tex, 0);

  const std::vector<uint8_t> bgra = Kiln3DUtils::getTexturePixels(tex);
  // 0.5 x 255 = 127.5 rounds to even.
  const std::vector<uint8_t> want = {0,   0, 255, 255, 0,   128, 0,   255,
                                     255, 0, 0,   255, 255, 255, 255, 128};
  EXPECT_EQ(bgra, want);

  std::string out = "prefix";
  Kiln3DUtils::writeTextureImage(tex, out);
  ASSERT_GT(out.size(), 6u);
  EXPECT_EQ(out.substr(0, 6), "prefix");
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, out.data() + 6, out.size() - 6));
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
  // The file's first row is the last row read.
  const std::vector<uint8_t> fileRows = {0,   0, 255, 255, 255, 255, 255, 128,
                                         255, 0, 0,   255, 0,   128, 0,   255};
  EXPECT_EQ(rgba, fileRows);
}

}  // namespace
}  // namespace Kiln3D
