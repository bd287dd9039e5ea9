/*
 * Starts the engine on a recorded driver and checks how it reads that driver: which capabilities
 * it grants or refuses, which depth format it settles on and which GL calls it makes. The fixture
 * brings up the core, a test writes driver strings into gl_, and Start() or Modules::init() then
 * makes the engine read them, so a test that changes the strings in a loop starts the engine again
 * for each case. Results come from the device's caps, the log file or the recorded calls. The
 * recorder is cleared after start-up where only the calls of a later step should count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/renderer.h"
#include "kiln3d/stat_manager.h"
#include "kiln3d/tests/recording_gl.h"
#include "kiln3d/texture_formats.h"

namespace Kiln3D {
namespace {

using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;

// Finds the text anywhere in a line. The texts below begin at a column's "| ", which ties them to
// the start of a message; those that begin with the level and category check these two as well.
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// The engine on a recorded driver whose strings each test chooses.
class RecordedDevice : public ::testing::Test {
 protected:
  RecordedDevice() { Modules::initCore(); }
  ~RecordedDevice() override { Modules::release(); }

  // Stops whatever runs, including the bare core from the constructor, and starts again, so that
  // the strings now in gl_ are the ones the device reads. It can therefore be called repeatedly in
  // one test.
  bool Start() {
    Modules::release();
    Modules::initCore();
    return Modules::init(2, 0, false, false);
  }
  RendererCaps Caps() const {
    RendererCaps caps;
    Modules::renderer().getCapabilities(&caps, nullptr);
    return caps;
  }

  // As a member it is built before the constructor's body and destroyed after the destructor's
  // body, so initCore() and release() both run while the GL pointers still lead to the recorder.
  testing::RecordingGl gl_;
};

TEST_F(RecordedDevice, OldIntelDriversLoseShadowsAndMultisampling) {
  gl_.vendor = "Intel";
  gl_.version = "2.1.0 - Build 8.15.10.2900";
  LogFile file;
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 2);
  ASSERT_TRUE(Modules::init(2, 0, false, false));
  const auto lines = file.Messages();
  EXPECT_TRUE(
      HasLine(lines, "|  2 |                     kiln.general | Renderer: disabling shadows."));
  EXPECT_TRUE(HasLine(lines, "| Renderer: disabling omni-directional shadows."));
  EXPECT_TRUE(HasLine(lines, "| Renderer: No multisampling for render targets available"));
  EXPECT_FALSE(HasLine(lines, "| Renderer: No floating point texture support available"));
  EXPECT_EQ(Modules::renderDevice().depthFormat(), GLenum(GL_DEPTH_COMPONENT24));
  EXPECT_FALSE(Modules::renderDevice().caps().instancing);
  const RendererCaps caps = Caps();
  EXPECT_FALSE(caps.shadows);
  EXPECT_FALSE(caps.highQualityRendering);
  EXPECT_TRUE(caps.limitedDriver);  // driver 8 is below 10
  EngineConfig& options = Modules::config();
  // Option 13 reads 0 while the enableShadows field stays true, so the two must not be taken for
  // the same value.
  EXPECT_EQ(options.getOption(13), 0);
  EXPECT_TRUE(options.enableShadows);
  options.setOption(7, 3);
  EXPECT_EQ(options.getOption(7), 1);
  options.setOption(8, 4);
  EXPECT_EQ(options.getOption(8), 0);
}

TEST_F(RecordedDevice, WithoutFloatTexturesNoFloatTextureIsMade) {
  // The recorder raises no driver errors, so count the uploads: the default
  // omni map is the renderer's only float texture, six faces of it.
  ASSERT_TRUE(Start());
  const size_t withFloat = gl_.count("glTexImage2D");
  // The extension has to be in the recorder's default list: find() would otherwise return end(),
  // and erasing that is undefined.
  gl_.extensions.erase(
      std::find(gl_.extensions.begin(), gl_.extensions.end(), "GL_ARB_texture_float"));
  gl_.clear();
  ASSERT_TRUE(Start());
  EXPECT_FALSE(Modules::renderDevice().caps().texFloat);
  EXPECT_EQ(gl_.count("glTexImage2D"), withFloat - 6);
}

TEST_F(RecordedDevice, OldIntelBuildsMipmapsOfEveryTextureType) {
  // GLU builds only 2-D chains; cube and volume textures take the driver's
  // generator even on the old Intel path.
  gl_.vendor = "Intel";
  gl_.version = "3.0.0 - Build 8.15.10.2900";
  ASSERT_TRUE(Start());
  RenderDevice& device = Modules::renderDevice();
  // 256 bytes are 4 x 4 x 4 texels of 4 bytes, enough for the volume case. The flat 4 x 4 images
  // need only the first 64.
  const std::vector<uint8_t> pixels(4 * 4 * 4 * 4, 0x80);
  const struct {
    GLenum type;
    int32_t depth, slices;
    size_t glu, generated;
  } cases[] = {
      {GL_TEXTURE_2D, 1, 1, 1, 0},
      {GL_TEXTURE_CUBE_MAP, 1, 6, 0, 1},
      {GL_TEXTURE_3D, 4, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const uint32_t texture = device.createTexture(c.type, 4, 4, c.depth, TextureFormats::BGRA8,
                                                  true, true, false, false);
    ASSERT_NE(texture, 0u);
    // Cleared after the texture is made, so that just the uploads count. The cube map uploads six
    // slices but expects one glGenerateMipmapEXT, so the chain must be built once for the whole
    // cube and not per face.
    gl_.clear();
    for (int32_t slice = 0; slice < c.slices; ++slice)
      device.uploadTextureData(texture, slice, 0, pixels.data());
    EXPECT_EQ(gl_.count("gluBuild2DMipmaps"), c.glu);
    EXPECT_EQ(gl_.count("glGenerateMipmapEXT"), c.generated);
    device.destroyTexture(texture);
  }
}

// The driver build is the same as in the test that loses shadows; only the GL version differs,
// 3.0.0 against 2.1.0.
TEST_F(RecordedDevice, IntelGl30KeepsShadows) {
  gl_.vendor = "Intel";
  gl_.version = "3.0.0 - Build 8.15.10.2900";
  ASSERT_TRUE(Start());
  EXPECT_TRUE(Caps().shadows);
  EXPECT_FALSE(Modules::renderDevice().caps().rtMultisampling);  // Intel at 3.0 or lower
  EXPECT_TRUE(Modules::config().setOption(13, 0));
  EXPECT_EQ(Modules::config().shaderFlags & 1u, 1u);
}

TEST_F(RecordedDevice, IntelDriverVersionsDecideHighQuality) {
  gl_.vendor = "Intel";
  // The first two rows differ only in the last number of the build, 4156 against 4157, which marks
  // the exact limit. The third has a higher build but is refused, so a high build number alone is
  // not enough.
  const std::pair<const char*, bool> cases[] = {
      {"4.3.0 - Build 10.18.14.4156", false},
      {"4.3.0 - Build 10.18.14.4157", true},
      {"4.0.0 - Build 20.19.15.4531", false},
  };
  for (const auto& [version, highQuality] : cases) {
    SCOPED_TRACE(version);
    gl_.version = version;
    ASSERT_TRUE(Start());
    EXPECT_EQ(Caps().highQualityRendering, highQuality);
  }
}

// One start of the engine: how many frame-buffer checks fail first, the depth format the device
// must end with, and which of the two fallback warnings must be in the log.
struct ProbeCase {
  const char* version;
  int failures;
  GLenum format;
  bool warns24;
  bool warns16;
};

TEST_F(RecordedDevice, DepthProbeFallsBackStepByStep) {
  // Each failure moves the probe one format down. Version 4.5 begins at DEPTH24_STENCIL8, so two
  // failures lead past DEPTH24 to DEPTH16 with both warnings. Version 2.1 begins at DEPTH24, so a
  // single failure already ends at DEPTH16 and the first warning stays out.
  const ProbeCase cases[] = {
      {"4.5", 0, GL_DEPTH24_STENCIL8, false, false},
      {"4.5", 1, GL_DEPTH_COMPONENT24, true, false},
      {"4.5", 2, GL_DEPTH_COMPONENT16, true, true},
      {"2.1", 1, GL_DEPTH_COMPONENT16, false, true},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.version << " with " << c.failures << " failures");
    gl_.version = c.version;
    gl_.incompleteFramebuffers = c.failures;
    // The steps of Start() are written out here so that the log level and the log file can be set
    // up between initCore() and init(), where the probe runs.
    Modules::release();
    Modules::initCore();
    ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 2);
    LogFile file;
    ASSERT_TRUE(Modules::init(2, 0, false, false));
    EXPECT_EQ(Modules::renderDevice().depthFormat(), c.format);
    const auto lines = file.Messages();
    EXPECT_EQ(HasLine(lines,
                      "|  2 |                     kiln.general | Couldn't get "
                      "DEPTH24_STENCIL8 on a GL >= 3.0 config.  Trying DEPTH24."),
              c.warns24);
    EXPECT_EQ(HasLine(lines,
                      "| Render target depth precision limited to 16 bit.  This is "
                      "probably going to fail...."),
              c.warns16);
    EXPECT_EQ(HasLine(lines, "| Unable to create fbo: "), c.failures > 0);
  }
}

TEST_F(RecordedDevice, ParallelsIsALimitedDriver) {
  // The name contains the ATI vendor string used further down, yet the device must not take it for
  // that vendor.
  gl_.vendor = "Parallels and ATI Technologies Inc.";
  ASSERT_TRUE(Start());
  EXPECT_EQ(Modules::renderDevice().caps().vendor, Vendors::Other);
  EXPECT_TRUE(Caps().limitedDriver);
  EXPECT_TRUE(Caps().highQualityRendering);
}

TEST_F(RecordedDevice, ADrawWithoutAShaderCommitsOnlyWhatComesBeforeTheLayout) {
  ASSERT_TRUE(Start());
  RenderDevice& d = Modules::renderDevice();
  // Shader and texture are reset before the recorder is cleared, so that no earlier state adds
  // calls. The comparison below is exact: a buffer bind or a draw call would fail it.
  d.setShader(0);
  d.setTexture(0, 0, 0);
  gl_.clear();
  d.setViewport(0, 0, 64, 64);
  d.setVertexLayout(Modules::renderer().vertexLayouts().posOnly);
  d.draw(GL_TRIANGLES, 0, 3);
  EXPECT_EQ(gl_.calls(), std::vector<std::string>{"glViewport"});
}

// A part is written alone, keeping the rest of the store; a whole update
// orphans the store first.
TEST_F(RecordedDevice, PartialUpdatesWriteOnlyThePart) {
  for (const char* vendor : {"NVIDIA Corporation", "ATI Technologies Inc.", "Mesa/X.org"}) {
    SCOPED_TRACE(vendor);
    gl_.vendor = vendor;
    ASSERT_TRUE(Start());
    RenderDevice& d = Modules::renderDevice();
    const uint32_t vb = d.createVertexBuffer(64, GL_DYNAMIC_DRAW, nullptr);
    const uint8_t part[8] = {};
    gl_.clear();
    d.updateBufferData(vb, 8, 8, part);
    // The recorder keeps names without arguments, so this checks the kind and order of the calls
    // but not the offset or the size.
    EXPECT_EQ(gl_.calls(),
              (std::vector<std::string>{"glBindBuffer", "glBufferSubData", "glBindBuffer"}));
    gl_.clear();
    // 64 bytes from offset 0 cover the whole buffer, so glBufferData is expected twice, for the
    // orphaning and for the new data. The temporary vector lives until the full expression ends,
    // which keeps the pointer valid during the call.
    d.updateBufferData(vb, 0, 64, std::vector<uint8_t>(64).data());
    EXPECT_EQ(gl_.count("glBufferData"), 2u);
    EXPECT_EQ(gl_.count("glBufferSubData"), 0u);
    d.destroyBuffer(vb);
  }
}

TEST_F(RecordedDevice, FreeVideoMemoryIsAskedOnlyOfVendorsThatReportIt) {
  const std::pair<const char*, size_t> cases[] = {
      {"NVIDIA Corporation", 1}, {"AMD", 1}, {"Mesa/X.org", 0}};
  for (const auto& [vendor, queries] : cases) {
    SCOPED_TRACE(vendor);
    gl_.vendor = vendor;
    ASSERT_TRUE(Start());
    gl_.clear();
    // The recorder answers 0 to an integer query it has no value for, so the statistic is 0 for
    // every vendor and only the number of queries tells the cases apart.
    EXPECT_EQ(Modules::stats().getStat(112, false), 0.0f);
    EXPECT_EQ(gl_.count("glGetIntegerv"), queries);
  }
}

}  // namespace
}  // namespace Kiln3D
