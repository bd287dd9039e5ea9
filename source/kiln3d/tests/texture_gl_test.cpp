/*
 * Loads textures from image files built in memory, or creates them from code, then draws them over
 * a small frame and compares the pixels read back with expected colours. The fixture keeps one
 * shader per sampler kind and one frame, both made for a single test and released before the
 * engine goes down. Later tests stage pixels in a pixel buffer, upload them by unmapping and copy
 * them into a texture, so a change in staging memory shows up on screen after both steps. Log
 * lines and the engine's error flag are checked where a call is meant to fail.
 */
#include "kiln3d/texture_resource.h"

#include <gtest/gtest.h>

#include <GL/glext.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/pixel_buffer_resource.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/tests/engine_fixture.h"
#include "kiln3d/tests/pixel_check.h"
#include "kiln3d/tests/quad_frame.h"
#include "kiln3d/tests/texture_files.h"
#include "kiln3d/texture_formats.h"

namespace Kiln3D {
namespace {

using testing::EngineTest;
using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;
namespace F = TextureFormats;
namespace E = TextureElems;

constexpr int kFrame = testing::QuadFrame::kSize;
using testing::AllWithinOne;
using testing::WithinOne;

// Matches a substring, so callers can leave out what varies, such as the reason after "Invalid
// image format (" or the digits of an address after "0x".
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Positions are taken as clip coordinates without a matrix, so the quad's own vertices decide
// which part of the frame is covered.
const char* kVertex = R"(#version 120
attribute vec2 vertPos;
attribute vec2 texCoords0;
varying vec2 uv;
void main() {
  uv = texCoords0;
  gl_Position = vec4(vertPos, 0.0, 1.0);
}
)";

// One program per sampler kind: samplers of different kinds may not share a
// unit in one program.
enum class Kind { Flat, Cube, Volume, Lod };

// The uniform pick differs in meaning by kind: a direction for Cube, the third coordinate in x for
// Volume, the mip level in x for Lod. Flat does not declare it, and Draw then leaves it unset.
const char* FragmentOf(Kind kind) {
  switch (kind) {
    case Kind::Flat:
      return "#version 120\nuniform sampler2D tex;\nvarying vec2 uv;\n"
             "void main() { gl_FragColor = texture2D(tex, uv); }\n";
    case Kind::Cube:
      return "#version 120\nuniform samplerCube tex;\nuniform vec4 pick;\nvarying vec2 uv;\n"
             "void main() { gl_FragColor = textureCube(tex, pick.xyz); }\n";
    case Kind::Volume:
      return "#version 120\nuniform sampler3D tex;\nuniform vec4 pick;\nvarying vec2 uv;\n"
             "void main() { gl_FragColor = texture3D(tex, vec3(uv, pick.x)); }\n";
    // GLSL 1.20 has no explicit-level lookup in fragment shaders, hence the extension. With it a
    // test can read one chosen level whatever the size on screen.
    case Kind::Lod:
      return "#version 120\n#extension GL_ARB_shader_texture_lod : require\n"
             "uniform sampler2D tex;\nuniform vec4 pick;\nvarying vec2 uv;\n"
             "void main() { gl_FragColor = texture2DLod(tex, uv, pick.x); }\n";
  }
  // No enumerator gets here; it covers a value outside the enum.
  return "";
}

// Fixture for tests that draw textures. Shaders are compiled on the first Draw of their kind and
// reused for the rest of the test, so a test pays just for the kinds it draws.
class TextureTest : public EngineTest {
 protected:
  // The shaders and the frame go before the base class teardown. Left to its own destructor,
  // frame_ would be released after EngineTest::TearDown has already run.
  void TearDown() override {
    RenderDevice& d = device();
    for (uint32_t shader : shaders_) d.destroyShader(shader);
    frame_.reset();
    EngineTest::TearDown();
  }

  ResourceManager& resources() { return Modules::resMan(); }

  // The cast is unchecked: the handle must belong to a texture, and a test that doubts it compares
  // the result with null first.
  TextureResource* Texture(uint32_t handle) {
    return static_cast<TextureResource*>(resources().resolveResHandle(handle));
  }

  // A texture added by name and loaded from the bytes.
  TextureResource* Loaded(const std::string& name, const std::string& bytes, int32_t flags,
                          bool* result = nullptr) {
    // SkipLoader is added to the caller's flags because the bytes are handed over by the direct
    // load() call below. The name must not be in use yet, as the handle is resolved without a
    // check.
    const uint32_t handle = resources().addResource(TextureResource::kType, name,
                                                    flags | ResourceFlags::SkipLoader, true);
    TextureResource* texture = Texture(handle);
    const bool loaded = texture->load(bytes.data(), int32_t(bytes.size()));
    // The texture is returned after a failed load too, so that tests can look at the state it fell
    // back to.
    if (result) *result = loaded;
    return texture;
  }

  // The texture object drawn over a 64x64 frame, read back.
  testing::Image Draw(uint32_t texObject, Kind kind, const float pick[4] = nullptr) {
    RenderDevice& d = device();
    // A reference into the array, so a shader created on the next line is stored for later draws
    // of the same kind.
    uint32_t& shader = shaders_[static_cast<int>(kind)];
    if (!shader) shader = d.createShader("texture test", kVertex, FragmentOf(kind));
    EXPECT_NE(shader, 0u);
    // The lambda sets the sampler, the constant and the texture for this draw; the frame object
    // does the drawing with the given shader and returns the pixels.
    return frame_->draw(shader, [&] {
      d.setShaderSampler(d.getShaderSamplerLoc(shader, "tex"), 0);
      const int32_t pickLoc = d.getShaderConstLoc(shader, "pick");
      // The location is negative when the shader has no pick uniform, and a caller may pass no
      // value at all; either way the constant is skipped.
      if (pick && pickLoc >= 0) d.setShaderConst(pickLoc, 3, pick, 1);
      // Point sampling returns single texels unblended, so expected colours can be exact right up
      // to texel borders.
      d.setTexture(0, texObject, SamplerState::Point);
    });
  }

  uint32_t shaders_[4] = {};
  // Built together with the fixture object, before SetUp runs, and reset by hand in TearDown.
  std::unique_ptr<testing::QuadFrame> frame_ = std::make_unique<testing::QuadFrame>();
};

const uint8_t kOrange[4] = {255, 128, 0, 255};  // RGBA

// Old Intel drivers build mipmaps through GLU, which fills only 2-D levels:
// cube, volume and compressed textures there sample incomplete.
bool GluMipmaps() {
  const DeviceCaps& caps = Modules::renderDevice().caps();
  return caps.vendor == Vendors::Intel && caps.glVersion <= 32;
}

// Covers the channel orders and block formats a file may use. Byte order mistakes show because the
// colours are not symmetric: swapping red and blue in (255, 128, 0) gives (0, 128, 255).
TEST_F(TextureTest, FilesSampleTheirColours) {
  const uint8_t magenta[4] = {255, 0, 255, 255};
  uint32_t levels = 0;
  struct Case {
    std::string name;
    std::string bytes;
    testing::Rgba8 expected;
    int32_t format;
  };
  testing::DdsSpec bgr;
  bgr.pixelFlags = 0x40;
  bgr.bitCount = 24;
  // The masks apply to the little-endian pixel value: bytes 00 80 FF read as 0xFF8000, so 0xFF0000
  // selects red = 255, 0xFF00 green = 128 and 0xFF blue = 0.
  bgr.masks[0] = 0xFF0000, bgr.masks[1] = 0xFF00, bgr.masks[2] = 0xFF;
  std::string bgrPixels;
  // The explicit length is needed: the string starts with a zero byte, and without the count it
  // would come out empty.
  for (int i = 0; i < 16; ++i) bgrPixels += std::string("\x00\x80\xFF", 3);  // B, G, R
  testing::DdsSpec rgba = bgr;
  rgba.pixelFlags = 0x41;
  rgba.bitCount = 32;
  // Red and blue trade places against the copied spec while the green mask is inherited. The
  // fourth byte 0x40 is alpha, hence the expected 64.
  rgba.masks[0] = 0xFF, rgba.masks[2] = 0xFF0000, rgba.masks[3] = 0xFF000000;
  std::string rgbaPixels;
  for (int i = 0; i < 16; ++i) rgbaPixels += std::string("\xFF\x80\x00\x40", 4);
  testing::DdsSpec dxt;
  dxt.width = dxt.height = 8;
  std::vector<Case> cases = {
      {"png", testing::PngFile(8, 8, testing::Solid(8, 8, kOrange)), {255, 128, 0, 255}, F::BGRA8},
      {"bgr dds", testing::DdsFile(bgr, bgrPixels), {255, 128, 0, 255}, F::BGRA8},
      {"rgba dds", testing::DdsFile(rgba, rgbaPixels), {255, 128, 0, 64}, F::BGRA8},
  };
  for (int format : {F::DXT1, F::DXT3, F::DXT5}) {
    // The uncompressed cases still run on such a driver; the compressed ones are left out.
    if (GluMipmaps()) break;
    dxt.fourCC = testing::FourCCOf(format == F::DXT1   ? "DXT1"
                                   : format == F::DXT3 ? "DXT3"
                                                       : "DXT5");
    // The chain and its level count come from the same call, and the count must go into the header
    // before the file is built.
    const std::string chain = testing::DxtChain(format, 8, 8, magenta, &levels);
    dxt.mipCount = levels;
    cases.push_back({"dxt" + std::to_string(format == F::DXT1   ? 1
                                            : format == F::DXT3 ? 3
                                                                : 5),
                     testing::DdsFile(dxt, chain),
                     {255, 0, 255, 255},
                     format});
  }
  for (const Case& c : cases) {
    bool loaded = false;
    TextureResource* texture = Loaded(c.name, c.bytes, 0, &loaded);
    ASSERT_TRUE(loaded) << c.name;
    EXPECT_EQ(texture->getTexFormat(), c.format) << c.name;
    // A failed load also leaves a drawable texture, so this makes sure the object is the file's
    // own and not the shared fallback.
    EXPECT_NE(texture->getTexObject(), TextureResource::defaultTex2D()) << c.name;
    EXPECT_TRUE(AllWithinOne(Draw(texture->getTexObject(), Kind::Flat), c.expected, c.name));
  }
}

// Covers the image kinds that need their own sampler or a float decoder. The checks aim at the
// second face and the second layer, so data that stopped after the first would be noticed.
TEST_F(TextureTest, CubeVolumeAndFloatImagesSampleTheirTexels) {
  if (GluMipmaps()) GTEST_SKIP() << "mipmaps through GLU";
  // A cube of six faces, each its own grey.
  testing::DdsSpec cube;
  cube.pixelFlags = 0x41;
  cube.bitCount = 32;
  cube.masks[0] = 0xFF0000, cube.masks[1] = 0xFF00, cube.masks[2] = 0xFF,
  cube.masks[3] = 0xFF000000;
  // 0xFC00 has six bits set, matching the six faces supplied below. The failing cube in
  // FailedLoadsLeaveTheDefaultState sets four of them.
  cube.caps2 = 0x200 | 0xFC00;
  std::string faces;
  // Face n is grey 40 * n + 20, which runs from 20 to 220 and stays within a byte. Face 1 is
  // therefore 60, the value expected below.
  for (int face = 0; face < 6; ++face)
    for (int i = 0; i < 16; ++i) faces += std::string(3, char(40 * face + 20)) + "\xFF";
  TextureResource* cubeTexture = Loaded("cube", testing::DdsFile(cube, faces), 0);
  EXPECT_EQ(cubeTexture->getTexType(), GLenum(GL_TEXTURE_CUBE_MAP));
  // GL orders cube faces +X, -X, +Y, -Y, +Z, -Z, so the direction -X lands on face 1.
  const float minusX[4] = {-1, 0, 0, 0};
  const uint8_t face1 = 60;
  EXPECT_TRUE(AllWithinOne(Draw(cubeTexture->getTexObject(), Kind::Cube, minusX),
                           {face1, face1, face1, 255}, "cube_face1"));

  // A volume of two layers.
  testing::DdsSpec volume = cube;
  volume.caps2 = 0x200000;
  volume.depth = 2;
  // Each layer is 16 texels of 4 equal bytes, so alpha takes the layer's value as well and the
  // expected colour has 0xF0 in its fourth channel.
  std::string layers = std::string(16 * 4, '\x10') + std::string(16 * 4, '\xF0');
  TextureResource* volumeTexture = Loaded("volume", testing::DdsFile(volume, layers), 0);
  EXPECT_EQ(volumeTexture->getTexType(), GLenum(GL_TEXTURE_3D));
  // The centre of the second of two layers: (1 + 0.5) / 2 = 0.75.
  const float upper[4] = {0.75f, 0, 0, 0};
  EXPECT_TRUE(AllWithinOne(Draw(volumeTexture->getTexObject(), Kind::Volume, upper),
                           {0xF0, 0xF0, 0xF0, 0xF0}, "volume_layer1"));

  // The cube and volume checks above have already counted; just the float part depends on this
  // capability.
  if (!device().caps().texFloat) return;
  // Radiance HDR decodes to floats.
  std::vector<float> hdr(4 * 4 * 4);
  // The three values suit Radiance's shared exponent: with 1 as the largest, the mantissas are 64,
  // 32 and 128, without rounding. Alpha stays 0 here, yet 1 is expected after loading, since the
  // format stores no alpha.
  for (size_t i = 0; i < hdr.size(); i += 4) hdr[i] = 0.5f, hdr[i + 1] = 0.25f, hdr[i + 2] = 1;
  TextureResource* hdrTexture = Loaded("hdr", testing::HdrFile(4, 4, hdr), 0);
  EXPECT_EQ(hdrTexture->getTexFormat(), F::RGBA16F);
  EXPECT_TRUE(AllWithinOne(Draw(hdrTexture->getTexObject(), Kind::Flat),
                           testing::toBytes(0.5f, 0.25f, 1, 1), "hdr"));
}

TEST_F(TextureTest, ALodPicksAGeneratedLevel) {
  // A checker of red and green pixels; level 1 and below are their mean.
  std::vector<uint8_t> checker(4 * 4 * 4);
  for (int i = 0; i < 16; ++i) {
    // Red where x + y is even. A 2x2 block then holds two red and two green texels, so averaging
    // gives 127.5 in both channels, which the check for 128 accepts within one.
    const bool red = ((i % 4) + (i / 4)) % 2 == 0;
    checker[4 * size_t(i)] = red ? 255 : 0;
    checker[4 * size_t(i) + 1] = red ? 0 : 255;
    checker[4 * size_t(i) + 3] = 255;
  }
  TextureResource* texture = Loaded("checker", testing::PngFile(4, 4, checker), 0);
  // Level 0 is not counted: 4x4 is followed by 2x2 and 1x1, hence 2.
  EXPECT_EQ(texture->mipLevelCount(), 2);
  const float level2[4] = {2, 0, 0, 0};
  EXPECT_TRUE(
      AllWithinOne(Draw(texture->getTexObject(), Kind::Lod, level2), {128, 128, 0, 255}, "lod2"));
  const float level0[4] = {0, 0, 0, 0};
  const testing::Image sharp = Draw(texture->getTexObject(), Kind::Lod, level0);
  // Four texels over 64 pixels make squares of 16. The corner also fixes the row order: with rows
  // flipped, texel (0, 3) would be here, and its odd sum makes it green.
  EXPECT_TRUE(WithinOne(sharp, 0, 0, 16, 16, {255, 0, 0, 255}, "lod0"));
  EXPECT_TRUE(WithinOne(sharp, 16, 0, 32, 16, {0, 255, 0, 255}, "lod0"));
}

// The two levels have unrelated colours, so red at level 1 must come from the file: averaging the
// blue level 0 could not produce it.
TEST_F(TextureTest, ADdsChainKeepsItsOwnLevels) {
  testing::DdsSpec spec;
  spec.pixelFlags = 0x41;
  spec.bitCount = 32;
  spec.masks[0] = 0xFF0000, spec.masks[1] = 0xFF00, spec.masks[2] = 0xFF,
  spec.masks[3] = 0xFF000000;
  spec.width = spec.height = 2;
  spec.mipCount = 2;
  // Level 0 blue, level 1 red (B, G, R, A bytes).
  const std::string levels = std::string(4 * 4, '\0') + std::string("\x00\x00\xFF\xFF", 4);
  std::string file = testing::DdsFile(spec, levels);
  // Pixel data starts after the 4-byte magic and the 124-byte header, at 128. Setting blue and
  // alpha of the four texels makes level 0 opaque blue; level 1 begins at 128 + 16 = 144 and is
  // not touched.
  for (int i = 0; i < 4; ++i) file[128 + 4 * i] = '\xFF', file[128 + 4 * i + 3] = '\xFF';
  TextureResource* texture = Loaded("chain", file, 0);
  ASSERT_TRUE(texture->hasMipMaps());
  const float level1[4] = {1, 0, 0, 0};
  EXPECT_TRUE(AllWithinOne(Draw(texture->getTexObject(), Kind::Lod, level1), {255, 0, 0, 255},
                           "chain_level1"));
}

// The named default textures and the shared default objects are separate things with different
// colours, so the draws below also tell them apart.
TEST_F(TextureTest, DefaultsAtEngineStart) {
  const struct {
    const char* name;
    GLenum type;
    int32_t width, height, depth;
    int32_t images;
  } defaults[] = {{"$Tex2D", GL_TEXTURE_2D, 32, 32, 1, 1},
                  {"$TexCube", GL_TEXTURE_CUBE_MAP, 32, 32, 1, 6},
                  {"$Tex3D", GL_TEXTURE_3D, 16, 16, 4, 1}};
  for (const auto& d : defaults) {
    auto* texture =
        static_cast<TextureResource*>(resources().findResource(TextureResource::kType, d.name));
    ASSERT_NE(texture, nullptr) << d.name;
    // One reference is held although no user holds any, so the user count alone does not describe
    // whether the texture is in use.
    EXPECT_EQ(texture->getRefCount(), 1u);
    EXPECT_EQ(texture->getUserRefCount(), 0u);
    EXPECT_EQ(texture->getTexType(), d.type);
    EXPECT_EQ(texture->getDepth(), d.depth);
    // Images are counted per face and level: six for the cube means that it has a single level,
    // without a mip chain.
    EXPECT_EQ(texture->getElemCount(E::ImageElem), d.images) << d.name;
  }
  // The defaults have no user references at this point and still have to survive the release of
  // unused resources.
  resources().releaseUnusedResources();
  EXPECT_NE(resources().findResource(TextureResource::kType, "$TexCube"), nullptr);

  const float plusZ[4] = {0, 0, 1, 0};
  const float middle[4] = {0.5f, 0, 0, 0};
  // Looks the texture up again by name and does not check for null, so it relies on the assertions
  // in the loop above.
  auto object = [&](const char* name) {
    return static_cast<TextureResource*>(resources().findResource(TextureResource::kType, name))
        ->getTexObject();
  };
  EXPECT_TRUE(AllWithinOne(Draw(object("$Tex2D"), Kind::Flat), {255, 255, 255, 255}, "tex2d"));
  EXPECT_TRUE(AllWithinOne(Draw(object("$TexCube"), Kind::Cube, plusZ), {0, 0, 0, 255}, "cube"));
  EXPECT_TRUE(
      AllWithinOne(Draw(object("$Tex3D"), Kind::Volume, middle), {255, 255, 255, 255}, "tex3d"));
  // The shared default objects are light orange (bytes B 128, G 192, R 255).
  EXPECT_TRUE(AllWithinOne(Draw(TextureResource::defaultTex2D(), Kind::Flat), {255, 192, 128, 255},
                           "default2d"));
  if (GluMipmaps()) return;
  EXPECT_TRUE(AllWithinOne(Draw(TextureResource::defaultTexCube(), Kind::Cube, plusZ),
                           {255, 192, 128, 255}, "defaultcube"));
  EXPECT_TRUE(AllWithinOne(Draw(TextureResource::defaultTex3D(), Kind::Volume, middle),
                           {255, 192, 128, 255}, "default3d"));
}

// A refused file must not leave a half-made texture: the resource counts as loaded, has width 0
// and shows the shared default of its type, and the log names the texture and the reason.
TEST_F(TextureTest, FailedLoadsLeaveTheDefaultState) {
  // Must exist before the loads, whose messages it is read for.
  LogFile log;
  const std::string png = testing::PngFile(4, 4, testing::Solid(4, 4, kOrange));
  testing::DdsSpec rgb16;
  rgb16.pixelFlags = 0x40;
  rgb16.bitCount = 16;
  rgb16.masks[0] = 0xF800, rgb16.masks[1] = 0x7E0, rgb16.masks[2] = 0x1F;
  testing::DdsSpec cube;
  cube.fourCC = testing::FourCCOf("DXT1");
  cube.caps2 = 0x200 | 0x3C00;
  // Clearing caps2 makes this a plain 2-D DXT1 file again. Its 4 levels are 8, 4, 2 and 1 texels
  // wide.
  testing::DdsSpec dxt = cube;
  dxt.caps2 = 0;
  dxt.width = dxt.height = 8;
  dxt.mipCount = 4;
  const uint8_t white[4] = {255, 255, 255, 255};
  // The chain takes 32 + 8 + 8 + 8 = 56 bytes, as the levels below 8x8 need one block each. The
  // "cut dds" case drops the last byte and is refused for that one.
  const std::string chain = testing::DxtChain(F::DXT1, 8, 8, white, nullptr);
  // A TGA header claiming 20000 x 10000 RGBA, and no pixels: refused before
  // the decoder allocates the 800 MB it claims.
  const std::string huge = std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x20\x4e\x10\x27\x20\x28", 18);
  // The message is the start of the expected text; where it ends in an open bracket, the decoder's
  // own reason is not pinned down.
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
    GLenum type;
  } cases[] = {
      {"header only", testing::DdsFile(dxt, ""), "Invalid image format (unknown image type)",
       GL_TEXTURE_2D},
      {"cut png", png.substr(0, 20), "Invalid image format (", GL_TEXTURE_2D},
      {"huge tga", huge, "Invalid image format (image too large)", GL_TEXTURE_2D},
      {"forged jpeg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + std::string(40, '\x7F'),
       "Invalid image format (", GL_TEXTURE_2D},
      {"16-bit dds", testing::DdsFile(rgb16, std::string(32, '\0')), "Unsupported DDS pixel format",
       GL_TEXTURE_2D},
      {"cube without a face", testing::DdsFile(cube, std::string(48, '\0')),
       "DDS cubemap does not contain all cube sides", GL_TEXTURE_CUBE_MAP},
      {"cut dds", testing::DdsFile(dxt, chain.substr(0, chain.size() - 1)), "Corrupt DDS",
       GL_TEXTURE_2D},
  };
  for (const auto& c : cases) {
    // Starts as true so that the check below passes only if load() really reported a failure; the
    // success case after the loop starts as false for the same reason.
    bool loaded = true;
    TextureResource* texture = Loaded(c.name, c.bytes, 0, &loaded);
    EXPECT_FALSE(loaded) << c.name;
    EXPECT_TRUE(texture->isLoaded()) << c.name;
    EXPECT_EQ(texture->getTexType(), c.type) << c.name;
    // The fallback follows the type found in the header: a broken cube map gets the cube default,
    // so a cube sampler can still use it.
    EXPECT_EQ(texture->getTexObject(), c.type == GL_TEXTURE_CUBE_MAP
                                           ? TextureResource::defaultTexCube()
                                           : TextureResource::defaultTex2D())
        << c.name;
    EXPECT_EQ(texture->getWidth(), 0) << c.name;
    EXPECT_TRUE(
        HasLine(log.Lines(), "Texture resource '" + std::string(c.name) + "': " + c.message))
        << c.name;
  }
  // The engine goes on: another texture still loads.
  bool loaded = false;
  Loaded("after", png, 0, &loaded);
  EXPECT_TRUE(loaded);
  // Releasing the fallbacks left the shared objects alive.
  resources().clear();
  EXPECT_TRUE(AllWithinOne(Draw(TextureResource::defaultTex2D(), Kind::Flat), {255, 192, 128, 255},
                           "default2d"));
}

// Checks how images are numbered and sized across mip levels and faces, and what an index past the
// end returns.
TEST_F(TextureTest, ImagesAndTheirSizes) {
  const std::string png = testing::PngFile(256, 64, testing::Solid(256, 64, kOrange));
  TextureResource* noMips = Loaded("flat", png, TextureResFlags::NoTexMipmaps);
  EXPECT_EQ(noMips->mipLevelCount(), 0);
  EXPECT_EQ(noMips->getElemCount(E::ImageElem), 1);
  EXPECT_EQ(noMips->getElemParamI(E::ImageElem, 0, E::ImgWidthI), 256);
  TextureResource* mips = Loaded("mips", png, 0);
  // Width 256 halves 8 times to reach 1, so there are images 0 to 8. The height of 64 reaches 1 at
  // level 6 and is held there: level 7 is 2x1, not 2x0.
  EXPECT_EQ(mips->mipLevelCount(), 8);
  EXPECT_EQ(mips->getElemParamI(E::ImageElem, 8, E::ImgWidthI), 1);
  EXPECT_EQ(mips->getElemParamI(E::ImageElem, 7, E::ImgHeightI), 1);
  EXPECT_EQ(mips->getElemParamI(E::TextureElem, 0, E::TexFormatI), F::BGRA8);
  // Reading the error flag also clears it, so this drops anything left over from earlier calls.
  Modules::getError();
  // One past the last image. INT32_MIN marks the failure and the error flag is set as well.
  EXPECT_EQ(mips->getElemParamI(E::ImageElem, 9, E::ImgWidthI), INT32_MIN);
  EXPECT_TRUE(Modules::getError());

  const uint32_t cube =
      TextureResource::create("cube64", 64, 64, F::BGRA8, TextureResFlags::TexCubemap);
  ASSERT_NE(cube, 0u);
  // A 64-texel face has 7 levels (64 down to 1), and 6 * 7 = 42 images.
  EXPECT_EQ(Texture(cube)->getElemCount(E::ImageElem), 42);
  EXPECT_EQ(Texture(cube)->getElemParamI(E::TextureElem, 0, E::TexSliceCountI), 6);
  // Images run through the levels of a face before the next face starts: 7 is face 1 at level 0,
  // width 64, and 8 is its level 1, width 32. Numbering by level first would give 32 for image 7.
  EXPECT_EQ(Texture(cube)->getElemParamI(E::ImageElem, 7, E::ImgWidthI), 64);
  EXPECT_EQ(Texture(cube)->getElemParamI(E::ImageElem, 8, E::ImgWidthI), 32);

  // The single-precision log rule: 8192 gives 12, not 13.
  TextureResource* big =
      Texture(TextureResource::create("big", 8192, 4, F::R8, TextureResFlags::NoTexMipmaps));
  EXPECT_EQ(big->mipLevelCount(), 0);
  TextureResource* rt =
      Texture(TextureResource::create("rt", 32, 32, F::BGRA8, TextureResFlags::TexRenderable));
  EXPECT_NE(rt->getRenderTarget(), 0u);
  // A renderable texture owns no separate texture object; it hands out the colour texture of its
  // render target.
  EXPECT_EQ(rt->getTexObject(), device().getRenderBufferTex(rt->getRenderTarget(), 0));
  // Neither flag was passed to create(): being renderable adds both.
  EXPECT_EQ(rt->getFlags() & (TextureResFlags::NoTexMipmaps | TextureResFlags::NoTexCompression),
            TextureResFlags::NoTexMipmaps | TextureResFlags::NoTexCompression);
}

// Two kinds of refusal: a bad or used name returns handle 0 and adds nothing, while a bad format
// or size returns a valid handle to a texture that shows the default.
TEST_F(TextureTest, CodeMadeTexturesRefuseWhatTheyCannotHold) {
  // Raises the category's level for this scope so that the message about the used name is written
  // to the log.
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 9);
  LogFile log;
  EXPECT_EQ(TextureResource::create("", 4, 4, F::BGRA8, 0), 0u);
  const uint32_t first = TextureResource::create("named", 4, 4, F::BGRA8, 0);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(TextureResource::create("named", 4, 4, F::BGRA8, 0), 0u);
  EXPECT_TRUE(HasLine(log.Lines(),
                      "Failed to add resource in k3dCreateTexture; maybe the name "
                      "is already in use?"));
  for (int32_t format : {0, 12, -1}) {
    const std::string name = "format" + std::to_string(format);
    TextureResource* texture = Texture(TextureResource::create(name.c_str(), 4, 4, format, 0));
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(texture->isLoaded());
    EXPECT_EQ(texture->getTexObject(), TextureResource::defaultTex2D());
  }
  // One texel over the device limit in width is enough for the fallback.
  TextureResource* huge =
      Texture(TextureResource::create("huge", device().caps().maxTexSize + 1, 4, F::BGRA8, 0));
  EXPECT_EQ(huge->getTexObject(), TextureResource::defaultTex2D());
  // Depth and RGBA16F stage what the driver reads: 4 and 16 bytes a texel.
  for (int32_t format : {F::DEPTH, F::RGBA16F, F::RGBA32F, F::I8, F::R32F, F::RG8, F::R8}) {
    // The name carries the format number because a repeated name would be refused and give handle
    // 0.
    const std::string name = "kind" + std::to_string(format);
    TextureResource* texture = Texture(
        TextureResource::create(name.c_str(), 64, 64, format, TextureResFlags::NoTexMipmaps));
    EXPECT_NE(texture->getTexObject(), TextureResource::defaultTex2D()) << format;
  }
}

// One image can be mapped at a time across all textures, not per texture. The error flag is read
// after each call, which also clears it for the next check.
TEST_F(TextureTest, MappingOneImageAtATime) {
  const uint32_t a = TextureResource::create("a", 4, 4, F::BGRA8, TextureResFlags::NoTexMipmaps);
  const uint32_t b = TextureResource::create("b", 4, 4, F::BGRA8, TextureResFlags::NoTexMipmaps);
  Modules::getError();
  // The last two arguments ask for reading and writing; asking for neither is an error.
  EXPECT_EQ(Texture(a)->mapStream(E::ImageElem, 0, E::ImgPixelStream, false, false), nullptr);
  EXPECT_TRUE(Modules::getError());
  // Without mipmaps a 2-D texture has just image 0, so index 1 is out of range.
  EXPECT_EQ(Texture(a)->mapStream(E::ImageElem, 1, E::ImgPixelStream, true, false), nullptr);
  EXPECT_TRUE(Modules::getError());
  auto* pixels =
      static_cast<uint32_t*>(Texture(a)->mapStream(E::ImageElem, 0, E::ImgPixelStream, true, true));
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels[5], 0u);              // created zeroed
  std::fill_n(pixels, 16, 0xFF0080FFu);  // A, R, G, B from the top byte
  // Refused because a is still mapped, although b itself is free.
  EXPECT_EQ(Texture(b)->mapStream(E::ImageElem, 0, E::ImgPixelStream, true, false), nullptr);
  EXPECT_TRUE(Modules::getError());
  // Unmapping a texture that is not the mapped one sets the error and leaves the mapping of a in
  // place, as the clean unmap that follows shows.
  Texture(b)->unmapStream(0);
  EXPECT_TRUE(Modules::getError());
  Texture(a)->unmapStream(0);
  EXPECT_FALSE(Modules::getError());
  EXPECT_TRUE(AllWithinOne(Draw(Texture(a)->getTexObject(), Kind::Flat), {0, 128, 255, 255}, "a"));

  // A read-only mapping writes nothing back, even when the memory changed.
  pixels = static_cast<uint32_t*>(
      Texture(a)->mapStream(E::ImageElem, 0, E::ImgPixelStream, true, false));
  ASSERT_NE(pixels, nullptr);
  // The mapping reads back what the earlier write stored, in the same A, R, G, B order from the
  // top byte.
  EXPECT_EQ(pixels[15], 0xFF0080FFu);
  std::fill_n(pixels, 16, 0u);
  Texture(a)->unmapStream(0);
  EXPECT_TRUE(AllWithinOne(Draw(Texture(a)->getTexObject(), Kind::Flat), {0, 128, 255, 255}, "a"));
  // The mapping ended with the call before, so a second unmap is an error.
  Texture(a)->unmapStream(0);
  EXPECT_TRUE(Modules::getError());
}

// RGBA16F takes 8 bytes a texel by calcTextureSize but is mapped as four 32-bit floats. For 64x64
// that is 65536 bytes instead of 32768, and memory sized by the storage format would end halfway
// through the loop below.
TEST_F(TextureTest, FloatImagesMapAtTheirReadBackSize) {
  if (!device().caps().texFloat) GTEST_SKIP() << "no float textures";
  const uint32_t handle =
      TextureResource::create("hdr", 64, 64, F::RGBA16F, TextureResFlags::NoTexMipmaps);
  auto* texels = static_cast<float*>(
      Texture(handle)->mapStream(E::ImageElem, 0, E::ImgPixelStream, true, true));
  ASSERT_NE(texels, nullptr);
  // The whole image as four floats a texel: the sanitizer build sees an
  // overrun here.
  EXPECT_EQ(texels[64 * 64 * 4 - 1], 0.0f);
  for (int i = 0; i < 64 * 64; ++i)
    texels[4 * i] = 0.25f, texels[4 * i + 1] = 0.5f, texels[4 * i + 2] = 0, texels[4 * i + 3] = 1;
  Texture(handle)->unmapStream(0);
  EXPECT_TRUE(AllWithinOne(Draw(Texture(handle)->getTexObject(), Kind::Flat),
                           testing::toBytes(0.25f, 0.5f, 0, 1), "rgba16f"));
}

// Adds typed access to pixel buffers; drawing and cleanup come from TextureTest.
class PixelBufferTest : public TextureTest {
 protected:
  // An unchecked cast, like Texture(): the handle must belong to a pixel buffer.
  PixelBufferResource* Buffer(uint32_t handle) {
    return static_cast<PixelBufferResource*>(resources().resolveResHandle(handle));
  }
};

// Data passes through two separate steps: unmapStream uploads staging memory to the buffer, and
// copyBufferData moves a rectangle from the buffer to the texture. Writing to staging alone
// changes neither.
TEST_F(PixelBufferTest, RowsReachTheTextureThroughTheBuffer) {
  const uint32_t texture =
      TextureResource::create("ui", kFrame, kFrame, F::BGRA8, TextureResFlags::NoTexMipmaps);
  const uint32_t pbo = PixelBufferResource::create("ui", kFrame * kFrame * 4);
  ASSERT_NE(pbo, 0u);
  // The arguments make no difference: the odd values here and in the next call return the same
  // pointer. It stays usable after unmapStream, and the test goes on writing through it without
  // mapping again.
  auto* staging = static_cast<uint32_t*>(Buffer(pbo)->mapStream(1, 2, 3, false, false));
  ASSERT_NE(staging, nullptr);
  EXPECT_EQ(Buffer(pbo)->mapStream(700, 0, 706, true, true), staging);
  std::fill_n(staging, kFrame * kFrame, 0xFF00FF00u);  // green
  // A count of 0 uploads the whole buffer.
  Buffer(pbo)->unmapStream(0);
  // Only the upper half of the rows is copied.
  EXPECT_TRUE(Texture(texture)->copyBufferData(Buffer(pbo), 0, kFrame / 2, kFrame, kFrame / 2));
  const testing::Image image = Draw(Texture(texture)->getTexObject(), Kind::Flat);
  EXPECT_TRUE(WithinOne(image, 0, kFrame / 2, kFrame, kFrame, {0, 255, 0, 255}, "upper"));
  // The rows not copied keep the zeros the texture was created with, alpha included.
  EXPECT_TRUE(WithinOne(image, 0, 0, kFrame, kFrame / 2, {0, 0, 0, 0}, "lower"));

  // A partial unmap uploads the first bytes only; a long count is cut.
  std::fill_n(staging, kFrame * kFrame, 0xFFFF0000u);  // red
  // 64 * 4 * 8 = 2048 bytes, the first 8 rows. Of the 16 rows copied next, 0 to 7 are red and 8 to
  // 15 still hold the green from the first upload.
  Buffer(pbo)->unmapStream(kFrame * 4 * 8);
  std::fill_n(staging, kFrame * kFrame, 0xFF0000FFu);  // blue, not uploaded
  EXPECT_TRUE(Texture(texture)->copyBufferData(Buffer(pbo), 0, 0, kFrame, 16));
  const testing::Image partial = Draw(Texture(texture)->getTexObject(), Kind::Flat);
  EXPECT_TRUE(WithinOne(partial, 0, 0, kFrame, 8, {255, 0, 0, 255}, "partial"));
  // Only the uploaded bytes changed: the rows after them keep the earlier
  // upload.
  EXPECT_TRUE(WithinOne(partial, 0, 8, kFrame, 16, {0, 255, 0, 255}, "kept"));
  // Twice the buffer's size is cut to the size, so this uploads the blue that has been waiting in
  // staging memory.
  Buffer(pbo)->unmapStream(kFrame * kFrame * 4 * 2);
  EXPECT_TRUE(Texture(texture)->copyBufferData(Buffer(pbo), 0, 0, kFrame, kFrame));
  EXPECT_TRUE(
      AllWithinOne(Draw(Texture(texture)->getTexObject(), Kind::Flat), {0, 0, 255, 255}, "whole"));

  // Copies that reach outside, or from what is no pixel buffer, do nothing.
  LogFile log;
  EXPECT_FALSE(Texture(texture)->copyBufferData(Texture(texture), 0, 0, kFrame, kFrame));
  // Rows 32 to 95 are asked for, but there are 64. The calls below go wrong in one value each:
  // negative y, x + width = 65, negative x, negative width.
  EXPECT_FALSE(Texture(texture)->copyBufferData(Buffer(pbo), 0, kFrame / 2, kFrame, kFrame));
  EXPECT_FALSE(Texture(texture)->copyBufferData(Buffer(pbo), 0, -1, kFrame, 1));
  EXPECT_FALSE(Texture(texture)->copyBufferData(Buffer(pbo), 1, 0, kFrame, 1));
  EXPECT_FALSE(Texture(texture)->copyBufferData(Buffer(pbo), -1, 0, 4, 1));
  EXPECT_FALSE(Texture(texture)->copyBufferData(Buffer(pbo), 0, 0, -1, 1));
  // These refusals are reported by the return value alone and write no log line.
  EXPECT_TRUE(log.Lines().empty());
}

// Texels inside the rectangle [x0, x1) x [y0, y1) of one colour, all others
// of another, each within one.
::testing::AssertionResult RectOnly(const testing::Image& image, int x0, int y0, int x1, int y1,
                                    const testing::Rgba8& inside, const testing::Rgba8& outside) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // The right and bottom edges are exclusive, so a rectangle of width 8 at x = 4 covers 4 to
      // 11.
      const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
      // Tests one pixel at a time and returns the first failure as it is, so the message tells
      // whether it lay inside or outside.
      const ::testing::AssertionResult pixel =
          WithinOne(image, x, y, x + 1, y + 1, in ? inside : outside, in ? "inside" : "outside");
      if (!pixel) return pixel;
    }
  }
  return ::testing::AssertionSuccess();
}

// Follows rectangles through both steps. Between them the whole buffer or texture is reset to one
// colour, so a pixel written outside the rectangle stands out.
TEST_F(PixelBufferTest, RectanglesAloneAreUploadedAndCopied) {
  const uint32_t texture =
      TextureResource::create("ui", kFrame, kFrame, F::BGRA8, TextureResFlags::NoTexMipmaps);
  const uint32_t pbo = PixelBufferResource::create("ui", kFrame * kFrame * 4);
  auto* staging = static_cast<uint32_t*>(Buffer(pbo)->mapStream(0, 0, 0, false, true));
  ASSERT_NE(staging, nullptr);
  std::fill_n(staging, kFrame * kFrame, 0xFF00FF00u);  // green
  Buffer(pbo)->unmapStream(0);
  ASSERT_TRUE(Texture(texture)->copyBufferData(Buffer(pbo), 0, 0, kFrame, kFrame));

  // Of the red memory only the rectangle reaches the buffer.
  std::fill_n(staging, kFrame * kFrame, 0xFFFF0000u);
  // x, y, width, height in pixels: columns 4 to 11 and rows 2 to 4, which is the rectangle [4, 12)
  // x [2, 5) checked below.
  const int upload[] = {4, 2, 8, 3};
  // The first argument is the row length in pixels and the last the number of rectangles, with
  // four ints for each.
  EXPECT_TRUE(Buffer(pbo)->unmapRects(kFrame, upload, 1));
  ASSERT_TRUE(Texture(texture)->copyBufferData(Buffer(pbo), 0, 0, kFrame, kFrame));
  EXPECT_TRUE(RectOnly(Draw(Texture(texture)->getTexObject(), Kind::Flat), 4, 2, 12, 5,
                       {255, 0, 0, 255}, {0, 255, 0, 255}));

  // A rectangle of the buffer reaches the same rectangle of the texture.
  std::fill_n(staging, kFrame * kFrame, 0xFF0000FFu);  // blue
  Buffer(pbo)->unmapStream(0);
  ASSERT_TRUE(Texture(texture)->copyBufferData(Buffer(pbo), 0, 0, kFrame, kFrame));
  std::fill_n(staging, kFrame * kFrame, 0xFF00FF00u);
  Buffer(pbo)->unmapStream(0);
  // x = 40 with width 64 - 40 = 24 ends exactly at the edge, the widest copy allowed from there.
  EXPECT_TRUE(Texture(texture)->copyBufferData(Buffer(pbo), 40, 20, kFrame - 40, 7));
  EXPECT_TRUE(RectOnly(Draw(Texture(texture)->getTexObject(), Kind::Flat), 40, 20, kFrame, 27,
                       {0, 255, 0, 255}, {0, 0, 255, 255}));

  // Rectangles past their row or the buffer upload nothing at all.
  std::fill_n(staging, kFrame * kFrame, 0xFFFF0000u);
  // Each array holds a good rectangle followed by a bad one: 60 + 5 = 65 passes the row, 63 + 2 =
  // 65 passes the last row, and -1 lies before the row.
  for (const std::array<int, 8> bad : {std::array<int, 8>{0, 0, 1, 1, 60, 0, 5, 1},
                                       std::array<int, 8>{0, 0, 1, 1, 0, kFrame - 1, 1, 2},
                                       std::array<int, 8>{0, 0, 1, 1, -1, 0, 1, 1}}) {
    EXPECT_FALSE(Buffer(pbo)->unmapRects(kFrame, bad.data(), 2)) << bad[4] << "," << bad[5];
  }
  // The buffer is still green from the last full upload. A single red pixel at (0, 0) would mean
  // that the good rectangle was uploaded before the bad one was found.
  EXPECT_TRUE(Texture(texture)->copyBufferData(Buffer(pbo), 0, 0, kFrame, kFrame));
  EXPECT_TRUE(
      AllWithinOne(Draw(Texture(texture)->getTexObject(), Kind::Flat), {0, 255, 0, 255}, "kept"));
}

// Takes a buffer from creation to unload and then checks the log, so the order of the calls
// decides which buffer number and byte count the lines carry.
TEST_F(PixelBufferTest, LifeCycleAndItsLogLines) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.pbo, 5);
  ScopedCategoryLevel general(veldrin::log::categories.kiln.general, 9);
  LogFile log;
  const uint32_t pbo = PixelBufferResource::create("stream", 1024);
  ASSERT_NE(pbo, 0u);
  const uint32_t buffer = Buffer(pbo)->getBuffer();
  EXPECT_NE(buffer, 0u);
  // A repeated name gives 0 and must not disturb the first buffer: its size stays 1024, not 64,
  // and its GL buffer stays the same.
  EXPECT_EQ(PixelBufferResource::create("stream", 64), 0u);
  EXPECT_EQ(Buffer(pbo)->getSize(), 1024u);
  EXPECT_EQ(Buffer(pbo)->getBuffer(), buffer);
  EXPECT_FALSE(Buffer(pbo)->load("x", 1));
  // Negative and oversized counts both flush all 1024 bytes, and 100 flushes just that many.
  Buffer(pbo)->unmapStream(-5);
  Buffer(pbo)->unmapStream(100);
  Buffer(pbo)->unmapStream(5000);
  // Unloading frees the staging memory as well, so mapping afterwards gives null and a later unmap
  // has no data to flush.
  Buffer(pbo)->unload();
  EXPECT_EQ(Buffer(pbo)->mapStream(0, 0, 0, true, true), nullptr);
  Buffer(pbo)->unmapStream(0);  // nothing left to upload

  // The doubled quote after the name is part of the logged text and has to match. The number after
  // "buffer:" is left open, since it is 0 in lines logged without a buffer.
  const std::string prefix = "(pbo:'stream'' size:1024 buffer:";
  const std::string withBuffer = prefix + std::to_string(buffer) + ") ";
  const std::vector<std::string> lines = log.Messages();
  EXPECT_TRUE(HasLine(lines, prefix + "0) resetting pbo to default state"));
  EXPECT_TRUE(HasLine(lines, withBuffer + "created unpinned pbo"));
  EXPECT_TRUE(HasLine(lines,
                      "Failed to add resource in k3dCreatePixelBuffer; maybe the name is "
                      "already in use?"));
  EXPECT_TRUE(HasLine(lines, "Pixel buffer load not implemented yet."));
  EXPECT_TRUE(HasLine(lines, withBuffer + "flushing 1024 bytes in unmapStream."));
  EXPECT_TRUE(HasLine(lines, withBuffer + "flushing 100 bytes in unmapStream."));
  // Two full flushes, from the counts -5 and 5000. A third would mean that the unmap after unload
  // still uploaded something.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("flushing 1024 bytes") != std::string::npos;
                          }),
            2);
  EXPECT_TRUE(HasLine(lines, withBuffer + "destroying rdi buffer " + std::to_string(buffer)));
  // Stops at "0x" because the address differs from run to run.
  EXPECT_TRUE(HasLine(lines, prefix + "0) deleting stream buf memory 0x"));
  EXPECT_TRUE(HasLine(lines, prefix + "0) mapStream returning unpinned memory: 0"));
  for (const auto& entry : log.Entries()) {
    // Messages without the prefix, such as the one about the used name, are not held to this
    // category and level.
    if (entry.message.find("(pbo:") == std::string::npos) continue;
    EXPECT_EQ(entry.category, "kiln.pbo");
    EXPECT_EQ(entry.level, 5u);
  }
}

}  // namespace
}  // namespace Kiln3D
