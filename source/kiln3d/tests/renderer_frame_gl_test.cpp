// The renderer's material installs, uniform commits, overlays, pipeline
// commands, instance buffers, shadow helpers and frame end, checked on the
// GL state and the counted GL calls.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/gl_loader.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/render_queues.h"
#include "kiln3d/renderer.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/shader_resource.h"
#include "kiln3d/shader_state_resource.h"
#include "kiln3d/stat_manager.h"
#include "kiln3d/tests/counting_gl.h"
#include "kiln3d/tests/engine_fixture.h"
#include "kiln3d/tests/frame_scene.h"
#include "kiln3d/texture_formats.h"
#include "kiln3d/texture_resource.h"

namespace Kiln3D::testing {
namespace {

using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;

// Matches by substring, so a caller can leave out whatever the logger puts around the message.
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Adds the resource with SkipLoader and hands it its text directly, so no file is read. The cast
// from findResource is unchecked: T has to be the class that belongs to the type number. A failed
// load is reported under the resource's name but does not stop the test, and the pointer is still
// returned.
template <typename T>
T* Load(int32_t type, const std::string& name, const std::string& text) {
  ResourceManager& resources = Modules::resMan();
  resources.addResource(type, name, ResourceFlags::SkipLoader, true);
  auto* resource = static_cast<T*>(resources.findResource(type, name));
  EXPECT_TRUE(resource->load(text.data(), static_cast<int32_t>(text.size()))) << name;
  return resource;
}

// Two samplers and a colour uniform; every engine uniform it uses is in
// the vertex shader.
const std::string kShader = R"([[FX]]
float4 tint = {0.5, 0.25, 1, 1};
sampler2D albedo = sampler_state { Filter = Trilinear; MaxAnisotropy = 16; Address = Clamp; };
sampler2D detail = sampler_state { Filter = Bilinear; };
[[VS]]
#version 120
uniform mat4 viewProjMat;
uniform mat4 worldMat;
uniform vec4 lodLevels;
uniform float nearPlane;
attribute vec3 vertPos;
void main() { gl_Position = viewProjMat * worldMat * vec4(vertPos * nearPlane, lodLevels.x); }
[[FS]]
#version 120
uniform sampler2D albedo;
uniform sampler2D detail;
uniform vec4 tint;
uniform float gridScale;
void main() { gl_FragColor = tint * texture2D(albedo, vec2(0.5)) * texture2D(detail, vec2(0.5)) * gridScale; }
)";

class RendererFrameTest : public EngineTest {
 protected:
  // The shader goes in after the engine is up and before any test body runs, because the materials
  // made by Material() refer to it by name.
  void SetUp() override {
    EngineTest::SetUp();
    Load<ShaderResource>(ShaderResource::kType, "s/t.shader", kShader);
  }

  // A material whose context "C" uses the shader with the state text.
  MaterialResource* Material(const std::string& name, const std::string& state,
                             const std::string& extra = "") {
    // The state is loaded first, so that it exists when the material that names it is parsed. For
    // "m/0.json" it is called "m/0.json.state". The extra text is spliced in after the closing
    // brace of "shaders", so it has to begin with a comma, as the "samplers" text in the sampler
    // test does.
    Load<ShaderStateResource>(ShaderStateResource::kType, name + ".state", state);
    return Load<MaterialResource>(MaterialResource::kType, name,
                                  R"({"shaders": {"C": {"shader": "s/t.shader", "state": ")" +
                                      name + R"(.state"}})" + extra + "}");
  }

  static GLint Integer(GLenum name) {
    GLint value = 0;
    gl::glGetIntegerv(name, &value);
    return value;
  }
  // Goes through glGetIntegerv and not glIsEnabled, because it is also used for
  // GL_DEPTH_WRITEMASK, which is a state value and not a capability glIsEnabled accepts.
  static bool Enabled(GLenum cap) {
    GLint value = 0;
    gl::glGetIntegerv(cap, &value);
    return value != 0;
  }
  // GL_TEXTURE_BINDING_2D is answered for the active unit, so the unit has to be selected first.
  // It stays selected when this returns.
  static GLuint BoundTexture(GLenum unit) {
    gl::glActiveTexture(unit);
    return static_cast<GLuint>(Integer(GL_TEXTURE_BINDING_2D));
  }
};

// The rows run in order on one GL context, and some expectations are left over from the row
// before. "no depth" names no ZFunc and expects GL_GREATER, because the function set by
// "premultiplied" stays while the depth test is off; the next row, with the test on again, goes
// back to GL_LEQUAL. Reordering or inserting rows can therefore change what later rows must
// expect.
TEST_F(RendererFrameTest, InstallsTheStatesOfTheShaderState) {
  const struct {
    const char* state;
    GLenum blendSource, blendDestination, blendEquation;
    bool blend, cull, depthTest, depthWrite, stencil;
    GLenum cullFace, depthFunc, stencilFunc, stencilPass;
    const char* why;
  } cases[] = {
      {"BlendMode = Blend; CullMode = Front;", GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD,
       true, true, true, true, false, GL_FRONT, GL_LEQUAL, GL_ALWAYS, GL_KEEP, "blend"},
      {"BlendMode = Sub; CullMode = None; ZFunc = Greater;", GL_ONE, GL_ONE,
       GL_FUNC_REVERSE_SUBTRACT, true, false, true, true, false, GL_FRONT, GL_GREATER, GL_ALWAYS,
       GL_KEEP, "sub"},
      {"BlendMode = Premultiplied; CullMode = None; ZFunc = Greater;", GL_ONE,
       GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, true, false, true, true, false, GL_FRONT, GL_GREATER,
       GL_ALWAYS, GL_KEEP, "premultiplied"},
      {"BlendMode = ReplaceByAlpha; ZEnable = false; ZWriteEnable = false;", GL_ONE_MINUS_DST_ALPHA,
       GL_DST_ALPHA, GL_FUNC_ADD, true, true, false, false, false, GL_BACK, GL_GREATER, GL_ALWAYS,
       GL_KEEP, "no depth"},
      // Operation 0 with a function that is not Always still tests.
      {"StencilFunc = Equal; StencilRef = 3;", GL_ONE_MINUS_DST_ALPHA, GL_DST_ALPHA, GL_FUNC_ADD,
       false, true, true, true, true, GL_BACK, GL_LEQUAL, GL_EQUAL, GL_KEEP, "equal"},
      {"StencilOp = Keep_Keep_Inc; StencilFunc = Always;", GL_ONE_MINUS_DST_ALPHA, GL_DST_ALPHA,
       GL_FUNC_ADD, false, true, true, true, true, GL_BACK, GL_LEQUAL, GL_ALWAYS, GL_INCR, "incr"},
      {"StencilFunc = Always;", GL_ONE_MINUS_DST_ALPHA, GL_DST_ALPHA, GL_FUNC_ADD, false, true,
       true, true, false, GL_BACK, GL_LEQUAL, GL_ALWAYS, GL_KEEP, "off"},
  };
  // Gives each row's material and state a name of their own, and ends as the number of installs,
  // 7, which the counter is compared with below.
  int n = 0;
  for (const auto& c : cases) {
    MaterialResource* m = Material("m/" + std::to_string(n++) + ".json", c.state);
    ASSERT_TRUE(renderer().setMaterial(m, "C")) << c.why;
    EXPECT_EQ(Enabled(GL_BLEND), c.blend) << c.why;
    // The blend factors and equation are compared just for rows that blend; in the other rows
    // those columns are not read. The cull face is handled the same way.
    if (c.blend) {
      EXPECT_EQ(GLenum(Integer(GL_BLEND_SRC_RGB)), c.blendSource) << c.why;
      EXPECT_EQ(GLenum(Integer(GL_BLEND_DST_RGB)), c.blendDestination) << c.why;
      EXPECT_EQ(GLenum(Integer(GL_BLEND_EQUATION_RGB)), c.blendEquation) << c.why;
    }
    EXPECT_EQ(Enabled(GL_CULL_FACE), c.cull) << c.why;
    if (c.cull) {
      EXPECT_EQ(GLenum(Integer(GL_CULL_FACE_MODE)), c.cullFace) << c.why;
    }
    EXPECT_EQ(Enabled(GL_DEPTH_TEST), c.depthTest) << c.why;
    EXPECT_EQ(Enabled(GL_DEPTH_WRITEMASK), c.depthWrite) << c.why;
    EXPECT_EQ(GLenum(Integer(GL_DEPTH_FUNC)), c.depthFunc) << c.why;
    // The stencil test is on when either the function or the operation can matter: "equal" has the
    // first, "incr" the second, and "off" has neither. Function and pass operation are compared
    // even with the test off, so the last row also shows GL_INCR from "incr" giving way to
    // GL_KEEP.
    EXPECT_EQ(Enabled(GL_STENCIL_TEST), c.stencil) << c.why;
    EXPECT_EQ(GLenum(Integer(GL_STENCIL_FUNC)), c.stencilFunc) << c.why;
    EXPECT_EQ(GLenum(Integer(GL_STENCIL_PASS_DEPTH_PASS)), c.stencilPass) << c.why;
  }
  EXPECT_EQ(Integer(GL_STENCIL_REF), 0);  // the last state's reference
  // One count for each of the seven successful installs. The false argument reads the counter
  // without resetting it.
  EXPECT_EQ(Modules::stats().getStat(103, false), float(n));

  // The reset: no program, blending off, depth test on with less-or-equal.
  EXPECT_FALSE(renderer().setMaterial(nullptr, ""));
  EXPECT_EQ(Integer(GL_CURRENT_PROGRAM), 0);
  EXPECT_FALSE(Enabled(GL_BLEND));
  EXPECT_TRUE(Enabled(GL_DEPTH_TEST));
  EXPECT_TRUE(Enabled(GL_DEPTH_WRITEMASK));
  EXPECT_EQ(GLenum(Integer(GL_DEPTH_FUNC)), GLenum(GL_LEQUAL));
  // With no material installed there is no current context either, which is reported as -1.
  EXPECT_EQ(renderer().currentContextId(), -1);
}

TEST_F(RendererFrameTest, AMaterialWithoutShaderOrStateChangesNothing) {
  // Raises the material category for this test, so that the messages looked for below are written.
  ScopedCategoryLevel level(veldrin::log::categories.kiln.material, 7);
  // Add turns blending on, while a reset turns it off. The GL_BLEND check at the end can thus tell
  // a state left alone from one that was reset.
  MaterialResource* good = Material("m/good.json", "BlendMode = Add;");
  ASSERT_TRUE(renderer().setMaterial(good, "C"));
  const GLint program = Integer(GL_CURRENT_PROGRAM);
  // With program 0 the later comparison would hold even if nothing had been installed, so the test
  // stops here in that case.
  ASSERT_NE(program, 0);
  LogFile log;
  EXPECT_FALSE(renderer().setMaterial(good, "ELSEWHERE"));
  EXPECT_TRUE(HasLine(log.Lines(), "m/good.json has no suitable shader in setMaterialRec."));
  EXPECT_TRUE(HasLine(log.Lines(), "nothing worked!  failed to install material"));
  // A context entry without a state fails as well.
  auto* stateless = Load<MaterialResource>(MaterialResource::kType, "m/stateless.json",
                                           R"({"shaders": {"C": {"shader": "s/t.shader"}}})");
  EXPECT_FALSE(renderer().setMaterial(stateless, "C"));
  // Both failed installs leave the good material in full effect: its program, its blending and its
  // place as the current material.
  EXPECT_EQ(Integer(GL_CURRENT_PROGRAM), program);
  EXPECT_TRUE(Enabled(GL_BLEND));
  EXPECT_EQ(renderer().currentMaterial(), good);
}

TEST_F(RendererFrameTest, SamplersTakeDefaultsBindingsAndCappedStates) {
  // A material texture that is not loaded: the shader's default is bound.
  MaterialResource* m = Material("m/s.json", "ZEnable = true;",
                                 R"(, "samplers": [{"name": "albedo", "map": "t/none.png"}])");
  auto* shader = static_cast<ShaderResource*>(
      Modules::resMan().findResource(ShaderResource::kType, "s/t.shader"));
  // The indices follow the order of declaration in the shader text, albedo first and detail
  // second.
  const ShaderSampler& albedo = shader->samplers()[0];
  const ShaderSampler& detail = shader->samplers()[1];
  // The 16 is a value of the sampler state's anisotropy field, 0x10, and not a factor of 16. It
  // stands for a factor of 4, which is what GL reports further down.
  renderer().setMaxAnisoMask(16);
  ASSERT_TRUE(renderer().setMaterial(m, "C"));
  // Installing the material leaves the textures pending in the device. They have to be committed
  // before GL is asked what is bound.
  ASSERT_TRUE(device().commitStates(PendingBits::Textures));
  const auto* defaultTexture = static_cast<TextureResource*>(albedo.defaultTexture.get());
  // The texture resource holds a device handle. GL's own object name, which the binding query
  // returns, has to be looked up through the device.
  const GLuint defaultObject = device().getTexture(defaultTexture->getTexObject()).glObj;
  EXPECT_EQ(BoundTexture(GL_TEXTURE0 + albedo.textureUnit), defaultObject);
  // Anisotropy 16 (field 0x40) falls to the cap 0x10, the other bits stay.
  gl::glActiveTexture(GL_TEXTURE0 + albedo.textureUnit);
  GLint anisotropy = 0;
  gl::glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
  // The shader asks for 16 and the cap allows 4. Had the cap not been applied, the driver would
  // report a larger value wherever it supports one.
  EXPECT_EQ(anisotropy, 4);

  // A pipeline binding named like the sampler wins; one named like none
  // changes nothing.
  const uint32_t rb =
      device().createRenderBuffer(8, 8, TextureFormats::BGRA8, false, 1, 0, 0, false);
  ASSERT_NE(rb, 0u);
  renderer().bindPipeBuffer(rb, "detail", 0);
  renderer().bindPipeBuffer(rb, "nothing", 0);
  // The reset leaves no material current, so the next call is a full install that looks the
  // samplers up again with the new bindings in place.
  renderer().setMaterial(nullptr, "");
  ASSERT_TRUE(renderer().setMaterial(m, "C"));
  ASSERT_TRUE(device().commitStates(PendingBits::Textures));
  // The detail sampler now shows colour texture 0 of the render buffer, as the index 0 given with
  // the binding asks.
  EXPECT_EQ(BoundTexture(GL_TEXTURE0 + detail.textureUnit),
            device().getTexture(device().getRenderBufferTex(rb, 0)).glObj);
  EXPECT_EQ(BoundTexture(GL_TEXTURE0 + albedo.textureUnit), defaultObject);
  renderer().bindPipeBuffer(rb, "detail", 3);  // the same name again replaces
  // Still two entries, "detail" and "nothing": the repeated name overwrote its entry in place, so
  // index 0 now holds buffer index 3.
  EXPECT_EQ(renderer().pipeSamplerBindings().size(), 2u);
  EXPECT_EQ(renderer().pipeSamplerBindings()[0].bufIndex, 3);
  // A render buffer of 0 empties the whole list. It is done before the buffer is destroyed, so
  // that no binding still names it.
  renderer().bindPipeBuffer(0, "", 0);
  EXPECT_TRUE(renderer().pipeSamplerBindings().empty());
  renderer().setMaterial(nullptr, "");
  device().destroyRenderBuffer(rb);
}

TEST_F(RendererFrameTest, EngineAndGlobalUniformsOncePerProgramAndGeneration) {
  MaterialResource* a = Material("m/a.json", "ZEnable = true;");
  MaterialResource* b = Material("m/b.json", "BlendMode = Add;");
  const float scale = 2.0f;
  renderer().setGlobalUniform("gridScale", GlobalUniformTypes::Float, &scale, 1);
  // The program is compiled and bound on the first install.
  ASSERT_TRUE(renderer().setMaterial(a, "C"));
  // Unbinds the program again, so that the loop below has to bind it and the count of one
  // glUseProgram includes that call.
  renderer().setMaterial(nullptr, "");
  // Counting starts after the first install, which keeps the calls made while compiling and first
  // binding the program out of the figures.
  CountingGl gl;
  // Setting the view matrices starts a new generation. In the loop the first commit uploads for
  // it; the commits for b and the second a find the program already up to date and upload nothing.
  renderer().setupViewMatrices(Matrix4f(), Matrix4f());
  for (MaterialResource* m : {a, b, a}) {
    ASSERT_TRUE(renderer().setMaterial(m, "C"));
    renderer().commitGeneralUniforms();
  }
  // Both materials share the program: one commit of viewProjMat (worldMat
  // is the drawer's) and of the global uniform; with no camera current
  // nearPlane has no value to take.
  EXPECT_EQ(gl.count("glUniformMatrix4fv"), 1u);
  // Both spellings of the float upload are added up, so the check does not depend on which one the
  // renderer uses.
  EXPECT_EQ(gl.count("glUniform1f") + gl.count("glUniform1fv"), 1u);
  EXPECT_EQ(gl.count("glUseProgram"), 1u);
  gl.reset();
  // The matrices are the same as before, yet one upload is expected: what counts is the
  // generation, not whether the values differ.
  renderer().setupViewMatrices(Matrix4f(), Matrix4f());
  renderer().commitGeneralUniforms();
  EXPECT_EQ(gl.count("glUniformMatrix4fv"), 1u);
  GLfloat value = 0;
  const GLint program = Integer(GL_CURRENT_PROGRAM);
  // Reads the value back from the program itself, which shows that the global uniform arrived
  // under its name and was not merely counted as sent.
  gl::glGetUniformfv(static_cast<GLuint>(program),
                     gl::glGetUniformLocation(static_cast<GLuint>(program), "gridScale"), &value);
  EXPECT_EQ(value, 2.0f);

  renderer().setMaterial(nullptr, "");
}

TEST_F(RendererFrameTest, OverlaysMergeAndStopAtTheirArray) {
  MaterialResource* m1 = Material("m/o1.json", "ZEnable = true;");
  const float red[4] = {1, 0, 0, 1};
  // Sixteen floats for four vertices, four floats to a vertex.
  std::vector<float> quad(16, 0.5f);
  renderer().showOverlays(quad.data(), 4, red, m1, 0);
  renderer().showOverlays(quad.data(), 4, red, m1, 0);
  renderer().showOverlays(quad.data(), 4, red, m1, 1);  // other flags
  // The first two calls agree in material, colour and flags and follow each other, so they become
  // one batch of 8 vertices. The third differs in its flags and opens a second batch at vertex 8.
  ASSERT_EQ(renderer().overlayBatches().size(), 2u);
  EXPECT_EQ(renderer().overlayBatches()[0].vertCount, 8u);
  EXPECT_EQ(renderer().overlayBatches()[1].firstVert, 8u);

  // Twelve vertices are already in the array, so 65,524 more fill it exactly. They match the last
  // batch in colour, material and flags and join it: 4 + 65,524 = 65,528, and with the 8 of the
  // first batch 65,536.
  std::vector<float> many(65524 * 4, 0.25f);
  renderer().showOverlays(many.data(), 65524, red, m1, 1);
  EXPECT_EQ(renderer().overlayBatches().back().vertCount, 65528u);  // 65,536 in all
  // The array is full, so this quad is dropped whole and the last batch keeps its count.
  renderer().showOverlays(quad.data(), 4, red, m1, 1);
  EXPECT_EQ(renderer().overlayBatches().back().vertCount, 65528u);
  renderer().clearOverlays();
  EXPECT_TRUE(renderer().overlayBatches().empty());
}

TEST_F(RendererFrameTest, OverlayBatchesInstallEachRunOfAMaterialOnce) {
  MaterialResource* m1 = Material("m/o1.json", "ZEnable = true;");
  MaterialResource* m2 = Material("m/o2.json", "ZEnable = true;");
  // With no contexts at all this material cannot be installed for "C", which gives the drawing
  // loop batches it has to step over.
  MaterialResource* broken =
      Load<MaterialResource>(MaterialResource::kType, "m/broken.json", R"({"shaders": {}})");
  // Neighbouring calls below differ in colour or in material, so none of them merge and the five
  // calls give five batches.
  const float colours[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  std::vector<float> quad(16, 0.5f);
  for (const auto& [material, colour] : {std::pair{m1, 0}, std::pair{m1, 1}, std::pair{broken, 2},
                                         std::pair{broken, 0}, std::pair{m2, 1}})
    renderer().showOverlays(quad.data(), 4, colours[colour], material, 0);
  ASSERT_EQ(renderer().overlayBatches().size(), 5u);
  // Resets the install counter, so that the reading after drawOverlays covers that call alone.
  Modules::stats().getStat(103, true);
  CountingGl gl;
  renderer().drawOverlays("C");
  // The two m1 batches differ in colour but share one install. The failed installs of the broken
  // material are not counted.
  EXPECT_EQ(Modules::stats().getStat(103, true), 2.0f);  // m1 once, m2 once
  EXPECT_EQ(gl.count("glDrawRangeElements"), 3u);        // the broken batches are skipped
  // Drawing keeps them; the engine's release drops them before the
  // materials go.
  EXPECT_EQ(renderer().overlayBatches().size(), 5u);
  renderer().finishRendering();
}

TEST_F(RendererFrameTest, ClearsOnlyWhatTheBufferHas) {
  const uint32_t rb =
      device().createRenderBuffer(8, 8, TextureFormats::BGRA8, false, 1, 0, 0, false);
  ASSERT_NE(rb, 0u);
  device().setRenderBuffer(rb);
  CountingGl gl;
  // Colour 1 of a one-colour buffer, stencil without a depth buffer.
  renderer().clear(false, false, true, false, false, 1, 1, 1, 1, 0);
  // Neither request can be met: the buffer has no second colour, and it was created without depth,
  // so there is nowhere to hold a stencil value. With nothing left to clear, glClear is not
  // called.
  EXPECT_EQ(gl.count("glClear"), 0u);
  // The flag in second place is colour buffer 0, which this buffer has, so a single glClear goes
  // out.
  renderer().clear(false, true, false, false, false, 1, 0, 0, 1, 0);
  EXPECT_EQ(gl.count("glClear"), 1u);
  // Returns to the back buffer, which the next clear is aimed at.
  renderer().finishRendering();
  // Drops whatever finishRendering itself called, so that the last check sees just the clear.
  gl.reset();
  // On the back buffer only colour buffer 0 counts.
  renderer().clear(false, false, true, false, false, 1, 1, 1, 1, -1);
  EXPECT_EQ(gl.count("glClear"), 0u);
  device().destroyRenderBuffer(rb);
}

TEST_F(RendererFrameTest, ADisabledStageStillEndsTheView) {
  FrameScene scene;
  scene.add(TestShape::Cube, Vec3f(0, 0, 0), Vec3f(1, 1, 1), Vec3f(1, 0, 0));
  CameraNode& camera = scene.camera(Vec3f(0, 0, 5), Vec3f(0, 0, 0));
  auto* pipeline = Load<PipelineResource>(PipelineResource::kType, "p/off.xml",
                                          R"(<Pipeline name="off"><CommandQueue>
  <Stage id="Off" enabled="false"><DrawGeometry context="AMBIENT"/></Stage>
</CommandQueue></Pipeline>)");
  Modules::stats().getStat(101, true);
  // Starts from the back buffer, so that the framebuffer check after the view does not depend on
  // what was bound earlier.
  device().setRenderBuffer(0);
  renderer().render(&camera, pipeline);
  // The cube is in front of the camera and would be drawn if the stage ran, so a count of zero
  // comes from enabled="false".
  EXPECT_EQ(Modules::stats().getStat(101, true), 0.0f);
  EXPECT_EQ(Integer(GL_CURRENT_PROGRAM), 0);
  EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING_EXT), 0);
  // The camera stays current after its view has ended. ShadowHelpersTest relies on this: it
  // renders an empty pipeline just to set the camera.
  EXPECT_EQ(renderer().currentCamera(), &camera);
  // The view's frustum went to the capture while it ran.
  device().debugCapture().beginCapture();
  renderer().render(&camera, pipeline);
  // Even with its stage disabled, the view hands over its frustum. One render gives one entry.
  EXPECT_EQ(device().debugCapture().frustums().size(), 1u);
  // The end of the frame also ends the capture, which is why the list of frustums is read before
  // this call.
  renderer().finalizeFrame();
  EXPECT_FALSE(device().debugCapture().capturing());
}

TEST_F(RendererFrameTest, TheFrameEndBooksTimeAndWritesTheDetailLine) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 9);
  StatManager& stats = Modules::stats();
  // Known amounts for the two counters that the detail line prints after the frame rate.
  stats.incStat(100, 30);
  stats.incStat(101, 4);
  // Sets the starting point for the time measurement: the next frame end books the time since this
  // one, which includes the sleep.
  renderer().finalizeFrame();
  const uint32_t frame = renderer().frameId();
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  // Switched on after the first frame end, so that the line looked for comes from the second one.
  Modules::config().detailMessages = true;
  LogFile log;
  renderer().finalizeFrame();
  EXPECT_EQ(renderer().frameId(), frame + 1);
  const float ms = stats.getStat(105, false);
  EXPECT_GE(ms, 3.0f);
  EXPECT_EQ(ms, std::floor(ms));  // whole milliseconds
  // The line starts with the whole frames per second worked out from the booked milliseconds. For
  // 3 ms that is 1000 / 3 = 333, so the text is "333 30 4". The time is at least 3 after the check
  // above, so the division is not by zero when that check holds.
  const std::string line = std::to_string(int(1000.0f / ms)) + " 30 4";
  EXPECT_TRUE(HasLine(log.Lines(), line)) << line;
  Modules::config().detailMessages = false;
  renderer().finalizeFrame();
  EXPECT_EQ(renderer().frameId(), frame + 2);
  // Three frame ends later the counter still has its 30, so neither booking the time nor writing
  // the line clears it.
  EXPECT_EQ(stats.getStat(100, false), 30.0f);  // read without reset
}

TEST_F(RendererFrameTest, MemoryFiguresIncludeTheQueues) {
  MemoryStats figures;
  // A marker value: getMemoryStats fills in the other figures and has to leave this field as the
  // caller set it.
  figures.reserved = 77;
  renderer().getMemoryStats(&figures);
  const uint64_t emptyScene = figures.sceneMemory;
  EXPECT_EQ(figures.reserved, 77u);
  EXPECT_EQ(figures.resourceMemory, Modules::resMan().getMemoryUsage());
  FrameScene scene;
  // The last argument alternates, so that cubes with and without instancing both enter the scene's
  // structures and its figure.
  for (int i = 0; i < 4; ++i)
    scene.add(TestShape::Cube, Vec3f(float(i), 0, 0), Vec3f(1, 1, 1), Vec3f(1, 0, 0), i % 2 == 0);
  renderer().getMemoryStats(&figures);
  EXPECT_GT(figures.sceneMemory, emptyScene);
  EXPECT_EQ(figures.sceneMemory, Modules::sceneMan().getScene(0)->getStructureMemoryUsage());
  EXPECT_EQ(figures.nodeMemory, Modules::sceneMan().getMemoryUsage());
}

TEST_F(RendererFrameTest, InstanceBuffersGrowAndGoWithTheirSurface) {
  FrameScene scene;
  std::vector<SceneNode*> blocks;
  for (int i = 0; i < 2; ++i)
    blocks.push_back(scene.add(TestShape::Cube, Vec3f(float(i) * 2 + 1, 0.5f, 1), Vec3f(1, 1, 1),
                               Vec3f(0, 1, 0), true));
  scene.camera(Vec3f(3, 5, 12), Vec3f(3, 0, 0));
  if (!device().caps().instancing) GTEST_SKIP() << "no hardware instancing";
  scene.render(scene.forward());
  ContextSurfaces* grids = Modules::sceneMan().getScene(0)->renderQueues().findContext(
      renderer().getRenderContextId("AMBIENT"));
  ASSERT_NE(grids, nullptr);
  // Both cubes have the same shape, colour and flag and share one surface, so it does not matter
  // that the loop keeps the last one found. The pointer is used again after more cubes have been
  // added, so the surface must not move in its container while it has members.
  InstanceSurface* surface = nullptr;
  for (auto& [grid, surfaces] : *grids)
    for (auto& [key, s] : surfaces.instanceSurfaces) surface = &s;
  ASSERT_NE(surface, nullptr);
  const uint32_t buffer = surface->gpuBuffer;
  ASSERT_NE(buffer, 0u);
  // 64 bytes for an instance, so two cubes need 128.
  EXPECT_EQ(device().getBufferSize(buffer), 2u * 64);

  // Unchanged instances are not uploaded again.
  CountingGl gl;
  scene.render(scene.forward());
  EXPECT_EQ(gl.count("glBufferSubData") + gl.count("glBufferData"), 0u);

  for (int i = 2; i < 5; ++i)
    scene.add(TestShape::Cube, Vec3f(float(i) * 2 + 1, 0.5f, 1), Vec3f(1, 1, 1), Vec3f(0, 1, 0),
              true);
  scene.render(scene.forward());
  // The three new cubes join the same surface. Its buffer grows from 128 to 320 bytes under the
  // same handle, so a handle held elsewhere stays good.
  EXPECT_EQ(surface->gpuBuffer, buffer);
  EXPECT_EQ(device().getBufferSize(buffer), 5u * 64);

  // Taken after the growth, so the drop expected below is the full 5 * 64 = 320 bytes.
  const uint64_t before = device().bufferMemoryBytes();
  scene.reset();  // the surfaces go with their last members
  // Only the ambient context's surface was drawn, so only it has a buffer.
  EXPECT_EQ(device().bufferMemoryBytes(), before - 5u * 64);
}

TEST_F(RendererFrameTest, PolygonsNeedThreeToThirtyTwoPoints) {
  // drawPolygon draws with whatever shader is set, so one has to be set first. The cast is needed
  // because the default shader is handed out as const while setShaderComb takes a pointer to
  // non-const.
  renderer().setShaderComb(const_cast<ShaderCombination*>(&renderer().defaultColorShader()));
  CountingGl gl;
  const struct {
    size_t points;
    uint64_t draws;
  } cases[] = {{2, 0}, {3, 1}, {32, 1}, {33, 0}};
  for (const auto& c : cases) {
    gl.reset();
    std::vector<Vec3f> points;
    // Stepping one radian at a time gives distinct points on the unit circle. With 32 of them the
    // path goes round about five times; the shape does not matter here, just the number of draws.
    for (size_t i = 0; i < c.points; ++i)
      points.emplace_back(std::cos(float(i)), std::sin(float(i)), 0.0f);
    renderer().drawPolygon(points);
    EXPECT_EQ(gl.count("glDrawRangeElements"), c.draws) << c.points;
  }
  renderer().finishRendering();
}

TEST_F(RendererFrameTest, WireframePassesLeaveFillModeBehind) {
  FrameScene scene;
  scene.add(TestShape::Cube, Vec3f(0, 0, 0), Vec3f(1, 1, 1), Vec3f(1, 0, 0));
  CameraNode& camera = scene.camera(Vec3f(0, 0, 5), Vec3f(0, 0, 0));
  // No material has the second context, so its pass draws nothing. The fill mode has to come back
  // in that case too, not just after real draws.
  auto* pipeline = Load<PipelineResource>(PipelineResource::kType, "p/wire.xml",
                                          R"(<Pipeline name="w"><CommandQueue><Stage id="S">
  <DrawGeometry context="AMBIENT" forceLodLevel="0"/>
  <DrawGeometry context="NOTHING_HAS_THIS" forceLodLevel="0"/>
</Stage></CommandQueue></Pipeline>)");
  Modules::config().wireframeMode = true;
  // The pipeline runs both passes in each round. The name in the loop picks the context for the
  // direct drawGeometry call and labels a failure.
  for (const char* context : {"AMBIENT", "NOTHING_HAS_THIS"}) {
    renderer().render(&camera, pipeline);
    // The query writes two values, one for front and one for back faces, so a single GLint would
    // be overrun.
    GLint modes[2] = {0, 0};
    gl::glGetIntegerv(GL_POLYGON_MODE, modes);
    EXPECT_EQ(GLenum(modes[0]), GLenum(GL_FILL)) << context;
    // The geometry pass alone, as the light loop calls it.
    renderer().drawGeometry(0, context, 0.0f, 1.0f, 0, false, nullptr);
    gl::glGetIntegerv(GL_POLYGON_MODE, modes);
    EXPECT_EQ(GLenum(modes[0]), GLenum(GL_FILL)) << context;
  }
  Modules::config().wireframeMode = false;
  renderer().finishRendering();
}

TEST_F(RendererFrameTest, SelectedNodesGetTheirColourAndGoneOnesLeave) {
  FrameScene scene;
  SceneNode* kept = scene.add(TestShape::Cube, Vec3f(0, 0, 0), Vec3f(1, 1, 1), Vec3f(1, 0, 0));
  SceneNode* removed = scene.add(TestShape::Cube, Vec3f(2, 0, 0), Vec3f(1, 1, 1), Vec3f(1, 0, 0));
  CameraNode& camera = scene.camera(Vec3f(0, 0, 8), Vec3f(0, 0, 0));
  // Both colour inputs start at zero, so any other value found after the render was written by the
  // selection pass.
  auto* material = Load<MaterialResource>(MaterialResource::kType, "m/selectable.json", R"({
    "inputs": [{"name": "selected_color", "default": [0, 0, 0, 0]},
               {"name": "selected_color_fast", "default": [0, 0, 0, 0]}],
    "shaders": {"SEL": {"shader": "s/ambient.shader", "state": "s/opaque.state",
                        "inputs": [{"name": "selected_color", "bind_to_material_input": "selected_color"},
                                   {"name": "selected_color_fast",
                                    "bind_to_material_input": "selected_color_fast"}]}}})");
  // The kept cube needs a material with the context "SEL", or the pass would have nothing to draw
  // for it.
  kept->setParamI(SceneNodeParams::MatResI, static_cast<int32_t>(material->getHandle()));
  Modules::sceneMan().getScene(0)->updateNodes();
  // The handle has to be read before removeNode, after which the pointer must not be used.
  const NodeHandle gone = removed->getHandle();
  renderer().addSelectedNode(gone, 0, 1, 0);
  renderer().addSelectedNode(kept->getHandle(), 0.5f, 0.25f, 1.0f);
  // Removed after it was selected, so the list holds a handle to a node that no longer exists when
  // the pass runs.
  Modules::sceneMan().removeNode(*removed);
  auto* pipeline = Load<PipelineResource>(PipelineResource::kType, "p/sel.xml",
                                          R"(<Pipeline name="s"><CommandQueue><Stage id="S">
  <DrawSelected context="SEL"/>
</Stage></CommandQueue></Pipeline>)");
  CountingGl gl;
  renderer().render(&camera, pipeline);
  // One draw, for the kept cube. The entry of the removed node is skipped and also taken out of
  // the list, as the size check shows.
  EXPECT_EQ(gl.count("glDrawRangeElements"), 1u);
  ASSERT_EQ(renderer().selectedNodes().size(), 1u);
  EXPECT_EQ(renderer().selectedNodes()[0].nodeHandle, kept->getHandle());
  const MaterialInput* colour = material->findInput("SEL", "selected_color");
  const MaterialInput* fast = material->findInput("SEL", "selected_color_fast");
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(fast, nullptr);
  EXPECT_EQ(std::vector<float>(colour->values, colour->values + 4),
            std::vector<float>({0.5f, 0.25f, 1.0f, 1.0f}));
  // The fast colour is the selected colour at half strength with alpha left at 1: 0.5, 0.25, 1
  // becomes 0.25, 0.125, 0.5.
  EXPECT_EQ(std::vector<float>(fast->values, fast->values + 4),
            std::vector<float>({0.25f, 0.125f, 0.5f, 1.0f}));
  // The pass must not leave a depth bias behind, which would shift whatever is drawn next.
  EXPECT_EQ(renderer().biasFactor(), 0.0f);
  EXPECT_EQ(renderer().biasUnits(), 0.0f);
}

TEST_F(RendererFrameTest, ShadowMapSizesFollowTheQuality) {
  LightNodeTpl tpl("l", {}, "L", "S");
  // One template serves both lights, so the flag has to be set before each node is constructed
  // from it.
  tpl.directional = true;
  LightNode sun(tpl);
  tpl.directional = false;
  LightNode omni(tpl);
  // The directional size doubles with each quality step from 512 at 1, which makes 4096 at 4. The
  // omni sizes fit a 32nd of that with a floor of 64: 512 / 32 = 16 is raised to 64, while 4096 /
  // 32 = 128 stands.
  const struct {
    int32_t quality, directional, omni;
  } cases[] = {{1, 512, 64}, {3, 2048, 64}, {4, 4096, 128}, {5, 8192, 256}};
  for (const auto& c : cases) {
    Modules::config().shadowQuality = c.quality;
    EXPECT_EQ(renderer().getShadowMapSize(sun), c.directional) << c.quality;
    // The omni size is 0 where omni shadows are switched off, whatever the quality.
    EXPECT_EQ(renderer().getShadowMapSize(omni), renderer().omniShadowsEnabled() ? c.omni : 0)
        << c.quality;
  }
  LogFile log;
  Modules::config().shadowQuality = 0;
  renderer().reallocateShadowBuffer();
  EXPECT_EQ(renderer().cascadeBuffer(), 0u);
  // Quality 0 leaves no buffer. The line about it is expected just when shadows are enabled, so
  // the check compares the two conditions and holds on either kind of driver.
  EXPECT_EQ(HasLine(log.Lines(), "No cascade buffer allocated!"), renderer().shadowsEnabled());
}

TEST_F(RendererFrameTest, AShadowQualityPastTheTextureLimitIsLoweredWithALinePerSizeRefused) {
  if (!renderer().shadowsEnabled()) GTEST_SKIP() << "no shadows on this driver";
  // A device whose textures end at 1024 texels.
  auto& caps = const_cast<DeviceCaps&>(device().caps());
  const int32_t limit = caps.maxTexSize;
  caps.maxTexSize = 1024;
  LogFile log;
  Modules::config().shadowQuality = 4;
  renderer().reallocateShadowBuffer();
  caps.maxTexSize = limit;
  // Quality 4 asks for 4096 and is refused, 3 asks for 2048 and is refused, 2 asks for 1024 and
  // fits the limit exactly. The lowered quality is written back to the config.
  EXPECT_EQ(Modules::config().shadowQuality, 2);
  EXPECT_NE(renderer().cascadeBuffer(), 0u);
  const char* refused =
      "Couldn't reallocate shadow cascade buffer (%d^2).  Trying with a lower resolution.";
  // Fills a size into the message, so that each refused size can be looked for separately.
  const auto line = [refused](int size) {
    char text[160];
    std::snprintf(text, sizeof text, refused, size);
    return std::string(text);
  };
  const std::vector<std::string> lines = log.Lines();
  EXPECT_TRUE(HasLine(lines, line(4096)));
  EXPECT_TRUE(HasLine(lines, line(2048)));
  // 1024 was accepted, so no refusal is logged for it.
  EXPECT_FALSE(HasLine(lines, line(1024)));
}

// A camera looking down -z from z = 10 at a block spanning z 0 to 2.
class ShadowHelpersTest : public RendererFrameTest {
 protected:
  void SetUp() override {
    RendererFrameTest::SetUp();
    scene = std::make_unique<FrameScene>();
    scene->add(TestShape::Cube, Vec3f(0, 0, 1), Vec3f(2, 2, 2), Vec3f(1, 1, 1));
    camera = &scene->camera(Vec3f(0, 0, 10), Vec3f(0, 0, 0));
    empty = Load<PipelineResource>(PipelineResource::kType, "p/empty.xml",
                                   R"(<Pipeline name="e"><CommandQueue/></Pipeline>)");
    // The pipeline has no stages, so nothing is drawn.
    renderer().render(camera, empty);  // makes the camera current
  }
  // The scene's nodes live in the engine's modules, so the scene has to go before the base class
  // takes the engine down.
  void TearDown() override {
    scene.reset();
    RendererFrameTest::TearDown();
  }
  std::unique_ptr<FrameScene> scene;
  // Points into the scene, so it is valid only until the scene is reset.
  CameraNode* camera = nullptr;
  PipelineResource* empty = nullptr;
};

TEST_F(ShadowHelpersTest, TightNearAndFarFollowTheVisibleGeometry) {
  float nearPlane = 1, farPlane = 200;
  // The planes are passed by reference: the wide range 1 to 200 goes in and the tightened one
  // comes out. The camera is at z = 10 and the block ends at z = 2 and z = 0, so the distances are
  // 10 - 2 = 8 and 10 - 0 = 10.
  renderer().computeTightNearFar(0, nearPlane, farPlane);
  EXPECT_NEAR(nearPlane, 8.0f, 1e-3f);  // the block's front face
  EXPECT_NEAR(farPlane, 10.0f, 1e-3f);
  // Nothing in view: the planes stay.
  camera->setTransformMatrix(Matrix4f::translation(100, 0, 10).x);
  // The new camera position takes effect when the nodes are updated, so this has to come before
  // the second computation.
  Modules::sceneMan().getScene(0)->updateNodes();
  nearPlane = 1, farPlane = 200;
  renderer().computeTightNearFar(0, nearPlane, farPlane);
  EXPECT_EQ(nearPlane, 1.0f);
  EXPECT_EQ(farPlane, 200.0f);
}

TEST_F(ShadowHelpersTest, SplitsRunFromEvenToGeometric) {
  LightNode& sun = scene->addLight(RasterLight::Directional, Vec3f(0, 50, 0), Vec3f(0, -1, 0),
                                   Vec3f(1, 1, 1), 1000.0f, 4);
  if (sun.shadowBuffer == 0) GTEST_SKIP() << "no cascade buffer";
  // For near 1, far 100 and four maps, lambda 0 gives equal steps of 99 / 4 = 24.75: 1, 25.75,
  // 50.5 and so on. Lambda 1 gives equal ratios, the fourth root of 100 or about 3.162: 1, 3.162,
  // 10, 31.62, 100. Four maps have five borders.
  const struct {
    float lambda;
    float splits[5];
  } cases[] = {{0.0f, {1, 25.75f, 50.5f, 75.25f, 100}},
               {1.0f, {1, 3.1622777f, 10, 31.622776f, 100}}};
  for (const auto& c : cases) {
    sun.shadowSplitLambda = c.lambda;
    Modules::stats().getStat(113, true);
    renderer().updateShadowMap(sun, renderer().computeDirectionalFrustum(sun, 1, 100), 1.0f, 100.0f,
                               0);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(sun.shadowSplitDists[i], c.splits[i], 1e-3f) << i;
    // At most one count for each of the four maps; fewer is allowed.
    EXPECT_LE(Modules::stats().getStat(113, true), 4.0f);
  }
  // One map: the whole range, and the buffer keeps its binding afterwards.
  sun.shadowMapCount = 1;
  // Near and far are both 5 here, an empty range. The far split comes out 0.01 beyond the near
  // one, so the map still covers some depth.
  renderer().updateShadowMap(sun, renderer().computeDirectionalFrustum(sun, 5, 5), 5.0f, 5.0f, 0);
  EXPECT_EQ(sun.shadowSplitDists[0], 5.0f);
  EXPECT_NEAR(sun.shadowSplitDists[1], 5.01f, 1e-5f);
  EXPECT_EQ(device().currentRenderBuffer(), 0u);
}

TEST_F(ShadowHelpersTest, LightSelectionRanksAndCuts) {
  // Room for two lights, while five are offered, so both the ranking and the cut come into play.
  Modules::config().maxLights = 2;
  std::vector<LightNode*> made;
  // The order is mixed on purpose for the test: the nearest light, at z = -5, has importance 2 and
  // must lose to the more distant ones of importance 0 and 1.
  const struct {
    int32_t importance;
    Vec3f at;
  } lights[] = {
      {2, {0, 0, -5}}, {1, {0, 0, -60}}, {0, {0, 0, -90}}, {1, {0, 0, -20}}, {2, {0, 0, -40}}};
  for (const auto& l : lights) {
    LightNode& light =
        scene->addLight(RasterLight::Omni, l.at, Vec3f(0, -1, 0), Vec3f(1, 1, 1), 8.0f, 0);
    light.setParamI(LightNodeParams::ImportanceI, l.importance);
    made.push_back(&light);
  }
  // The grid items are built by hand from the lights, so the selection is tested without the scene
  // query that would find them.
  std::vector<GridItem> found;
  for (LightNode* light : made) {
    GridItem item;
    item.node = light;
    found.push_back(item);
  }
  std::vector<LightNode*> chosen;
  renderer().collectLights(0, chosen, found);
  // Importance 0 always; then importance 1 by screen area (the nearer is
  // larger), up to the limit.
  ASSERT_EQ(chosen.size(), 2u);
  // The light at z = -90 is the farthest of all but has importance 0, so it comes first. Of the
  // two with importance 1, the one at -20 beats the one at -60.
  EXPECT_EQ(chosen[0], made[2]);
  EXPECT_EQ(chosen[1], made[3]);
  made[3]->setParamF(LightNodeParams::Radius2F, 0, 0.0f);  // radius 0 is never lit
  // The same vector is passed in again and ends with two entries, not more, so the call starts the
  // list afresh.
  renderer().collectLights(0, chosen, found);
  ASSERT_EQ(chosen.size(), 2u);
  // With the light at -20 out, the place goes to the one at -60, the remaining light of importance
  // 1, and not to a nearer one of importance 2.
  EXPECT_EQ(chosen[1], made[1]);
}

}  // namespace
}  // namespace Kiln3D::testing
