/*
 * Checks the renderer on a real OpenGL context: what it creates at start, how it hands out ids,
 * and what its default shader draws. The drawing tests choose a target and viewport, clear, set
 * shader, constants and buffers, draw, then read the pixels back and compare them. RendererTest
 * cases reach the engine through the fixture's device() and renderer(), and several count on a
 * freshly started engine. The last two tests start and release the engine themselves. Expectations
 * that depend on the driver are worked out from DeviceCaps, so the tests can run on different
 * driver variants.
 */
#include "kiln3d/renderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/stat_manager.h"
#include "kiln3d/tests/engine_fixture.h"
#include "kiln3d/tests/headless_gl.h"
#include "kiln3d/tests/pixel_check.h"
#include "kiln3d/texture_formats.h"

namespace Kiln3D {
namespace {

using testing::EngineTest;
using testing::Knob;
using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;

// Matches a substring, because a logged line holds more than its message, such as the level. An
// empty list gives false.
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Used as both view-projection and world matrix, this lets vertex positions reach clip space
// unchanged.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class RendererTest : public EngineTest {
 protected:
  // The default colour shader over the renderer's full-screen triangle,
  // which covers the upper right quarter of clip space.
  void DrawQuarter(const float colour[4]) {
    // The caller must have chosen the render buffer and viewport already. Matrices, scale and
    // colour are set here, so the result does not depend on constants left by an earlier draw.
    RenderDevice& d = device();
    const ShaderCombination& shader = renderer().defaultColorShader();
    d.setShader(shader.shaderObj);
    const float scale = 1;
    d.setShaderConst(shader.uni_viewProjMat, 4, kIdentity, 1);
    d.setShaderConst(shader.uni_worldMat, 4, kIdentity, 1);
    d.setShaderConst(shader.uni_modelScale, 0, &scale, 1);
    d.setShaderConst(renderer().defaultColorLocation(), 3, colour, 1);
    d.setVertexLayout(renderer().vertexLayouts().posOnly);
    // The stride of 12 bytes is one position of three floats; three of them make the 36 bytes of
    // the full-screen buffer.
    d.setVertexBuffer(0, renderer().fullScreenTriangle(), 0, 12);
    d.draw(GL_TRIANGLES, 0, 3);
    d.setShader(0);
  }
};

TEST_F(RendererTest, RegistersItsElevenLayoutsInOrder) {
  const VertexLayouts& l = renderer().vertexLayouts();
  // Listed in the order in which they must be registered. Ids start at 1, so posOnly at index 0 is
  // 1 and posColor at index 10 is 11; a layout inserted in between shifts the later ids.
  const uint32_t ids[] = {l.posOnly,
                          l.overlay,
                          l.model,
                          l.voxelModel,
                          l.voxelModelInstanced,
                          l.cubemitterInstanced,
                          l.cubeBatch,
                          l.particle,
                          l.pos4TexColor,
                          l.posTexColor,
                          l.posColor};
  for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(ids[i], i + 1);
}

TEST_F(RendererTest, SharedBuffersHaveTheirSizes) {
  // Only the renderer has made buffers so far.
  const uint64_t expected = 786432 + 3072 + 1048576 +     // quads, particles, overlays
                            96 + 72 + 96 + 384 + 192 +    // cube, frustum, polygon
                            1512 + 768 + 156 + 132 + 36;  // sphere, cone, full-screen
  EXPECT_EQ(device().bufferMemoryBytes(), expected);
  // The default shadow maps: depth counts nothing, the omni map 4x4x6 floats
  // (made only with float textures). Then the texture defaults: three
  // 4-texel objects with mipmaps and "$Tex2D", "$TexCube", "$Tex3D" without.
  const uint64_t textureDefaults = 85 + 85 * 6 + 341 + 4096 + 4096 * 6 + 4096;
  // 4 * 4 * 6 texels of one 4-byte float make the 384 bytes. In the sum above, 85 and 341 are 64
  // and 256 bytes times 4/3 for the mipmaps, rounded down.
  const uint64_t omniMap = device().caps().texFloat ? 384u : 0u;
  EXPECT_EQ(device().textureMemoryBytes(), omniMap + textureDefaults);
  // Integer division first cuts the bytes to whole kibibytes: 1841524 / 1024 gives 1798, and 1798
  // / 1024 gives about 1.756. Dividing as floats from the start would give a slightly different
  // value.
  EXPECT_FLOAT_EQ(Modules::stats().getStat(110, false), static_cast<float>(expected / 1024) / 1024);
}

TEST_F(RendererTest, ContextAndUniformIdsComeInOrderOfFirstUse) {
  Renderer& r = renderer();
  // Contexts and uniforms are numbered separately, both from 0. A known name gets its old id back,
  // so LIGHTING is still 0 after SHADOWMAP has taken 1.
  EXPECT_EQ(r.getRenderContextId("LIGHTING"), 0);
  EXPECT_EQ(r.getRenderContextId("SHADOWMAP"), 1);
  EXPECT_EQ(r.getRenderContextId("LIGHTING"), 0);
  // createShaderComb registered the five per-object uniforms first.
  EXPECT_EQ(r.getUniformId("worldMat"), 0);
  EXPECT_EQ(r.getUniformId("modelScale"), 4);
  EXPECT_EQ(r.getUniformId("fresh"), 5);
  EXPECT_EQ(r.getUniformId("fresh"), 5);
}

TEST_F(RendererTest, A255thContextNameGetsAnIdThatInstallsNothing) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 1);
  LogFile file;
  // These names take the ids 0 to 253, which uses up what can be given out.
  for (int i = 0; i < 254; ++i)
    ASSERT_EQ(renderer().getRenderContextId("context " + std::to_string(i)), i);
  // The refusal shows as a special return value and a log line at level 1. Names that are already
  // known still resolve.
  EXPECT_EQ(renderer().getRenderContextId("one too many"), Renderer::kNoRenderContext);
  EXPECT_EQ(renderer().getRenderContextId("context 7"), 7);
  EXPECT_TRUE(HasLine(file.Messages(), "|  1 |"));
}

TEST_F(RendererTest, ScratchBufferIsAlignedAndOnlyGrows) {
  Renderer& r = renderer();
  uint8_t* first = r.useScratchBuf(100);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
  // The same address for 4 MiB as for 100 bytes means that the first buffer already had that much
  // room.
  EXPECT_EQ(r.useScratchBuf(4 * 1024 * 1024), first);
  // Growing may move the buffer, so first must not be used after this call. The memset below
  // writes up to the last byte, to show that the full size is there.
  uint8_t* larger = r.useScratchBuf(5 * 1024 * 1024);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(larger) % 16, 0u);
  std::memset(larger, 1, 5 * 1024 * 1024);
}

TEST_F(RendererTest, SelectedNodesKeepTheirFirstColour) {
  renderer().addSelectedNode(5, 1, 0, 0);
  renderer().addSelectedNode(6, 0, 1, 0);
  // Node 5 is already selected, so this call adds no entry and its blue is dropped.
  renderer().addSelectedNode(5, 0, 0, 1);
  ASSERT_EQ(renderer().selectedNodes().size(), 2u);
  EXPECT_EQ(renderer().selectedNodes()[0].red, 1.0f);
}

TEST_F(RendererTest, CapabilitiesFollowTheDriver) {
  RendererCaps caps;
  bool msaa = false;
  renderer().getCapabilities(&caps, &msaa);
  const DeviceCaps& d = device().caps();
  EXPECT_EQ(caps.highQualityRendering, d.vendor != Vendors::Intel &&
                                           device().depthFormat() == GL_DEPTH24_STENCIL8 &&
                                           d.glVersion >= 30);
  // Shadows are withheld for one combination: Intel at 21 has none, while Intel at 30 or another
  // vendor at 21 has them.
  EXPECT_EQ(caps.shadows, !(d.vendor == Vendors::Intel && d.glVersion < 30));
  EXPECT_EQ(msaa, d.rtMultisampling);
  // Both output pointers are optional.
  renderer().getCapabilities(nullptr, nullptr);
  // The options ask the same question.
  EXPECT_EQ(Modules::config().getOption(13), caps.shadows ? 1.0f : 0.0f);
  // Without multisampling the request is not kept, and the option reads back as 0.
  Modules::config().setOption(8, 4);
  EXPECT_EQ(Modules::config().getOption(8), msaa ? 4.0f : 0.0f);
}

TEST_F(RendererTest, DefaultColourShaderDrawsIntoARenderBuffer) {
  RenderDevice& d = device();
  const uint32_t rb = d.createRenderBuffer(32, 32, TextureFormats::BGRA8, true, 1, 0, 0, false);
  ASSERT_NE(rb, 0u);
  d.setRenderBuffer(rb);
  // Clip coordinate 0 falls on pixel 16 of 32, so the drawn square runs from 16 to 32 on both axes
  // and the rest keeps the clear colour.
  d.setViewport(0, 0, 32, 32);
  const float black[4] = {0, 0, 0, 1};
  d.clear(ClearFlags::Color | ClearFlags::Depth, black, 1, 0);
  const float colour[4] = {0.2f, 0.4f, 0.8f, 1.0f};
  DrawQuarter(colour);
  d.setRenderBuffer(0);
  std::vector<float> pixels(32 * 32 * 4);
  // The buffer is read by its handle, so it need not be the current target. The size is in bytes:
  // 32 * 32 * 4 floats are 16384.
  ASSERT_TRUE(d.getRenderBufferData(rb, 0, nullptr, nullptr, nullptr, pixels.data(),
                                    pixels.size() * sizeof(float)));
  const testing::Image image = testing::Image::fromFloats(32, 32, pixels.data());
  EXPECT_TRUE(testing::PixelsAre(image, 16, 16, 32, 32, testing::toBytes(0.2f, 0.4f, 0.8f, 1),
                                 "colour_quarter"));
  EXPECT_TRUE(
      testing::PixelsAre(image, 0, 0, 16, 16, testing::toBytes(0, 0, 0, 1), "colour_quarter"));
  EXPECT_TRUE(
      testing::PixelsAre(image, 0, 16, 15, 32, testing::toBytes(0, 0, 0, 1), "colour_quarter"));
  d.destroyRenderBuffer(rb);
}

TEST_F(RendererTest, DefaultColourShaderDrawsIntoTheBackBuffer) {
  RenderDevice& d = device();
  const int w = testing::HeadlessGl::kWidth, h = testing::HeadlessGl::kHeight;
  d.setViewport(0, 0, w, h);
  d.setRenderBuffer(0);
  // Grey differs from the zeros with which the image below is filled, so a read that wrote nothing
  // cannot pass for the background.
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
  d.clear(ClearFlags::Color, grey, 1, 0);
  const float colour[4] = {1.0f, 0.6f, 0.0f, 1.0f};
  DrawQuarter(colour);

  testing::Image image;
  image.width = w;
  image.height = h;
  image.rgba.resize(static_cast<size_t>(w) * h * 4);
  // Reads through GL directly first, for a result that does not pass through the engine's
  // readback. A pack alignment of 1 leaves rows unpadded, matching the w * h * 4 bytes reserved.
  gl::glFinish();
  gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
  gl::glReadBuffer(GL_BACK_LEFT);
  gl::glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  const testing::Rgba8 drawn = testing::toBytes(1.0f, 0.6f, 0.0f, 1);
  EXPECT_TRUE(testing::PixelsAre(image, w / 2, h / 2, w, h, drawn, "back_buffer"));
  EXPECT_TRUE(testing::PixelsAre(image, 0, 0, w / 2, h / 2, testing::toBytes(0.5f, 0.5f, 0.5f, 1),
                                 "back_buffer"));

  std::vector<float> floats(static_cast<size_t>(w) * h * 4);
  // Handle 0 means the back buffer. The engine's float readback must show the same square as the
  // direct read.
  ASSERT_TRUE(d.getRenderBufferData(0, 0, nullptr, nullptr, nullptr, floats.data(),
                                    floats.size() * sizeof(float)));
  EXPECT_TRUE(testing::PixelsAre(testing::Image::fromFloats(w, h, floats.data()), w / 2, h / 2, w,
                                 h, drawn, "back_buffer_floats"));
}

TEST_F(RendererTest, IndexedAndInstancedDrawsUseTheSharedQuadIndices) {
  RenderDevice& d = device();
  const uint32_t rb = d.createRenderBuffer(8, 8, TextureFormats::BGRA8, false, 1, 0, 0, false);
  ASSERT_NE(rb, 0u);
  // One quad over the whole target, as quad 0 of the shared index buffer.
  const float corners[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  const uint32_t vb = d.createVertexBuffer(sizeof corners, GL_STATIC_DRAW, corners);
  const ShaderCombination& shader = renderer().defaultColorShader();
  const float scale = 1;
  // Green for the indexed pass, magenta for the instanced one. They differ in red, green and blue,
  // so pixels left over from the first pass would fail the second.
  const float colours[2][4] = {{0, 1, 0, 1}, {1, 0, 1, 1}};
  for (int instanced = 0; instanced < 2; ++instanced) {
    SCOPED_TRACE(instanced ? "instanced" : "indexed");
    // Leaves the loop rather than the test, so the cleanup after it still runs.
    if (instanced && !d.caps().instancing) break;
    d.setRenderBuffer(rb);
    d.setViewport(0, 0, 8, 8);
    d.clear(ClearFlags::Color, nullptr, 1, 0);
    d.setShader(shader.shaderObj);
    d.setShaderConst(shader.uni_viewProjMat, 4, kIdentity, 1);
    d.setShaderConst(shader.uni_worldMat, 4, kIdentity, 1);
    d.setShaderConst(shader.uni_modelScale, 0, &scale, 1);
    d.setShaderConst(renderer().defaultColorLocation(), 3, colours[instanced], 1);
    d.setVertexLayout(renderer().vertexLayouts().posOnly);
    d.setVertexBuffer(0, vb, 0, 12);
    d.setIndexBuffer(renderer().quadIndexBuffer(), GL_UNSIGNED_SHORT);
    // Both calls use six indices, the two triangles of one quad. No per-instance data is bound, so
    // the two instances land on the same place and the expected picture is one plain quad.
    if (instanced)
      d.drawIndexedInstanced(GL_TRIANGLES, 6, 0, 2);
    else
      d.drawIndexed(GL_TRIANGLES, 0, 6, 0, 4);
    d.setRenderBuffer(0);
    std::vector<float> pixels(8 * 8 * 4);
    ASSERT_TRUE(d.getRenderBufferData(rb, 0, nullptr, nullptr, nullptr, pixels.data(),
                                      pixels.size() * sizeof(float)));
    const float* c = colours[instanced];
    EXPECT_TRUE(testing::AllPixelsAre(testing::Image::fromFloats(8, 8, pixels.data()),
                                      testing::toBytes(c[0], c[1], c[2], c[3]), "quad"));
  }
  d.setShader(0);
  d.destroyBuffer(vb);
  d.destroyRenderBuffer(rb);
}

TEST_F(RendererTest, ShaderCombinationsKnowTheirEngineUniformsAndShadowUnit) {
  // The declared uniforms all feed an output, because a linker may drop unused ones and GL then
  // reports -1 for them. That is also the value expected for engine uniforms these sources do not
  // mention.
  const char* vs = R"(uniform vec4 lightPos;
uniform mat4 worldMat;
attribute vec3 vertPos;
void main() { gl_Position = worldMat * vec4(vertPos, 1.0) + lightPos; }
)";
  const char* fs = R"(uniform sampler2D shadowMap;
uniform float currentTime;
void main() { gl_FragColor = texture2D(shadowMap, vec2(0.5)) * currentTime; }
)";
  ShaderCombination combination;
  ASSERT_TRUE(renderer().createShaderComb("test", vs, fs, combination));
  // A successful build leaves the new shader selected, so the test deselects it before destroying
  // it.
  EXPECT_EQ(device().getCurrentShader(), combination.shaderObj);
  EXPECT_NE(combination.uni_lightPos, -1);
  EXPECT_NE(combination.uni_currentTime, -1);
  EXPECT_EQ(combination.uni_viewProjMat, -1);
  EXPECT_EQ(combination.uni_bones, -1);
  EXPECT_EQ(combination.uniformLocsById.at(renderer().getUniformId("worldMat")),
            combination.uni_worldMat);
  // at() throws for an absent entry, so "bones" needs one even though this shader lacks the
  // uniform.
  EXPECT_EQ(combination.uniformLocsById.at(renderer().getUniformId("bones")), -1);
  const GLuint program = device().getShader(combination.shaderObj).oglProgramObj;
  GLint unit = -1;
  gl::glGetUniformiv(program, gl::glGetUniformLocation(program, "shadowMap"), &unit);
  EXPECT_EQ(unit, 12);
  device().setShader(0);
  device().destroyShader(combination.shaderObj);

  ShaderCombination broken;
  // The vertex source lacks its closing brace and cannot compile. After the failure the handle is
  // 0, so there is nothing to destroy.
  EXPECT_FALSE(renderer().createShaderComb("broken", "void main() {", fs, broken));
  EXPECT_EQ(broken.shaderObj, 0u);
}

TEST_F(RendererTest, TheFrameTimerRunsFromInit) {
  veldrin::perfmon::Timer* timer = Modules::stats().getTimer(105);
  EXPECT_NO_THROW(timer->Restart());
}

TEST(RendererWarnings, NameWhatTheDriverLacks) {
  // Level and log file must be in place before init, because the warnings are written while the
  // engine starts.
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 2);
  LogFile file;
  if (!Modules::init(2, 0, false, false)) {
    Modules::release();
    GTEST_SKIP() << "this variant's driver cannot start the engine";
  }
  // A copy, because the capabilities are still needed after release() has ended the device.
  const DeviceCaps caps = Modules::renderDevice().caps();
  const bool intel = caps.vendor == Vendors::Intel;
  Modules::release();
  const auto lines = file.Messages();
  const bool shadows = !(intel && caps.glVersion < 30);
  EXPECT_EQ(HasLine(lines, "| Renderer: disabling shadows."), !shadows);
  // Omni-directional shadows need both ordinary shadows and float textures, so lacking either one
  // is enough for this line.
  EXPECT_EQ(HasLine(lines, "| Renderer: disabling omni-directional shadows."),
            !shadows || !caps.texFloat);
  EXPECT_EQ(HasLine(lines, "| Renderer: No floating point texture support available"),
            !caps.texFloat);
  EXPECT_EQ(HasLine(lines, "| Renderer: No multisampling for render targets available"),
            !caps.rtMultisampling);
  // The remaining checks make sure that a driver override took effect. Without them, a variant
  // whose override was ignored would pass by testing the usual driver again.
  if (Knob("force_gl_vendor") == "Intel" && Knob("MESA_GL_VERSION_OVERRIDE") == "2.1") {
    EXPECT_TRUE(intel);
    EXPECT_FALSE(shadows);
  }
  if (Knob("MESA_EXTENSION_OVERRIDE").find("-GL_ARB_texture_float") != std::string::npos) {
    EXPECT_FALSE(caps.texFloat);
  }
  if (Knob("MESA_GL_VERSION_OVERRIDE") == "3.2COMPAT") {
    EXPECT_FALSE(caps.instancing);
  }
  if (Knob("MESA_GL_VERSION_OVERRIDE").empty()) {
    EXPECT_TRUE(caps.instancing);
  }
}

TEST(ModulesLifecycle, InitAfterReleaseStartsAfresh) {
  ASSERT_TRUE(Modules::init(2, 0, false, false));
  // Buffer memory is the measure here: a second set of shared buffers would double it.
  const uint64_t buffers = Modules::renderDevice().bufferMemoryBytes();
  // Started already: nothing is made twice.
  ASSERT_TRUE(Modules::init(2, 0, false, false));
  EXPECT_EQ(Modules::renderDevice().bufferMemoryBytes(), buffers);
  Modules::reset();
  EXPECT_EQ(Modules::renderDevice().bufferMemoryBytes(), buffers);
  Modules::release();
  ASSERT_TRUE(Modules::init(2, 0, false, false));
  EXPECT_EQ(Modules::renderDevice().bufferMemoryBytes(), buffers);
  // Layout ids must start again at 1; a count carried over from the first run would give 22 here.
  EXPECT_EQ(Modules::renderer().vertexLayouts().posColor, 11u);
  Modules::release();
}

}  // namespace
}  // namespace Kiln3D
