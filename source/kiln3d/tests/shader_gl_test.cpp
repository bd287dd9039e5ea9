/*
 * Runs shaders through a real render device: texts are parsed, compiled per flag combination,
 * drawn and compared by pixel colour, while a captured log shows which compile steps took place.
 * Load registers a shader and parses its text, and LoadCode then fills the code resource which
 * that text includes, so a test calls them in that order. getCombination compiles on request, and
 * Draw feeds the resulting program from the shader's own sampler and uniform defaults. The tests
 * also cover failed compiles and the dump files written to the temp directory.
 */
#include "kiln3d/shader_resource.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/system.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/code_resource.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/tests/engine_fixture.h"
#include "kiln3d/tests/quad_frame.h"
#include "kiln3d/texture_resource.h"

namespace Kiln3D {
namespace {

using testing::AllWithinOne;
using testing::EngineTest;
using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Adds one for each line that holds the text, so a line with two matches still counts once. The
// tests compare a count before and after a call to show that nothing more was logged.
size_t CountLines(const std::vector<std::string>& lines, const std::string& text) {
  size_t n = 0;
  for (const std::string& line : lines) n += line.find(text) != std::string::npos;
  return n;
}

// Each combination flag takes one channel away.
const std::string kFx =
    "[[FX]]\n"
    "float4 tint = {1, 1, 1, 1};\n"
    "sampler2D albedo = sampler_state { Filter = None; Address = Clamp; };\n"
    "[[VS]]\n"
    "#version 120\n"
    "attribute vec2 vertPos;\nattribute vec2 texCoords0;\nvarying vec2 uv;\n"
    "void main() { uv = texCoords0; gl_Position = vec4(vertPos, 0.0, 1.0); }\n"
    "[[FS]]\n"
    "#version 120\n"
    "uniform sampler2D albedo;\nuniform vec4 tint;\nvarying vec2 uv;\n"
    "#include \"shaders/channels.glsl\"\n"
    "void main() { gl_FragColor = channels(texture2D(albedo, uv) * tint); }\n";

// Flags 1, 2 and 4 zero red, green and blue. The quad is white to begin with, so flag 2 leaves
// {255, 0, 255, 255} and flag 7, with all three set, leaves {0, 0, 0, 255}.
const std::string kChannels =
    "vec4 channels(vec4 c) {\n"
    "#ifdef DISABLE_SHADOWS\n  c.r = 0.0;\n#endif\n"
    "#ifdef DRAW_WITH_INSTANCING\n  c.g = 0.0;\n#endif\n"
    "#ifdef DRAW_SKINNED\n  c.b = 0.0;\n#endif\n"
    "  return c;\n}\n";

class ShaderTest : public EngineTest {
 protected:
  // Without the reset the frame would live until the test object's destructor, which runs after
  // EngineTest::TearDown.
  void TearDown() override {
    frame_.reset();
    EngineTest::TearDown();
  }

  // Hands the text straight to load() instead of going through a loader. Parsing must succeed, but
  // nothing is compiled for the caller until it asks for a combination.
  ShaderResource* Load(const std::string& name, const std::string& text) {
    Modules::resMan().addResource(ShaderResource::kType, name, ResourceFlags::SkipLoader, true);
    auto* shader =
        static_cast<ShaderResource*>(Modules::resMan().findResource(ShaderResource::kType, name));
    EXPECT_TRUE(shader->load(text.data(), int32_t(text.size())));
    return shader;
  }

  // Fills a code resource that must already be registered, which happens when a shader naming it
  // in an #include is parsed.
  void LoadCode(const std::string& name, const std::string& text) {
    auto* code =
        static_cast<CodeResource*>(Modules::resMan().findResource(CodeResource::kType, name));
    // A failure here returns from this helper only; the calling test goes on.
    ASSERT_NE(code, nullptr) << name;
    EXPECT_TRUE(code->load(text.data(), int32_t(text.size())));
  }

  // The shader's first sampler shows "$Tex2D" (white) times its tint.
  testing::Image Draw(ShaderResource* shader, ShaderCombination& combination) {
    // Expects at least one sampler and one uniform in the shader, as kFx declares. Locations and
    // declarations are matched by index.
    RenderDevice& d = device();
    return frame_->draw(combination.shaderObj, [&] {
      const ShaderSampler& sampler = shader->samplers()[0];
      d.setTexture(uint32_t(sampler.textureUnit),
                   static_cast<TextureResource*>(sampler.defaultTexture.get())->getTexObject(),
                   uint16_t(sampler.samplerState));
      // The default values are read at draw time, so a change made through setElemParamF shows in
      // the next draw.
      d.setShaderConst(combination.uniformLocs[0], 3, shader->uniforms()[0].defaultValues, 1);
    });
  }

  // Created after EngineTest's constructor and before SetUp, so it can rely only on what that
  // constructor has prepared.
  std::unique_ptr<testing::QuadFrame> frame_ = std::make_unique<testing::QuadFrame>();
};

TEST_F(ShaderTest, EachFlagChangesTheColour) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 9);
  LogFile log;
  ShaderResource* shader = Load("shaders/channels.shader", kFx);
  // The include is not loaded yet: the combination compiles without it and
  // fails, since channels() is missing.
  ShaderCombination& early = shader->getCombination(0);
  EXPECT_EQ(early.shaderObj, 0u);
  EXPECT_TRUE(
      HasLine(log.Lines(), "Shader resource 'shaders/channels.shader': Failed to compile shader."));
  // Loading the include compiles the waiting shader again.
  LoadCode("shaders/channels.glsl", kChannels);
  // The reference was taken before the include arrived, so this holds only if the second compile
  // updates the same combination object in place.
  ASSERT_NE(early.shaderObj, 0u);
  EXPECT_EQ(early.samplerLocs.size(), 1u);
  EXPECT_GE(early.samplerLocs[0], 0);
  EXPECT_GE(early.uniformLocs[0], 0);

  // The define is null where the text check is skipped: flag 0 adds none, and flag 7 adds all
  // three at once.
  const struct {
    uint32_t flags;
    testing::Rgba8 colour;
    const char* define;
  } cases[] = {{0, {255, 255, 255, 255}, nullptr},
               {1, {0, 255, 255, 255}, "#define DISABLE_SHADOWS\r\n"},
               {2, {255, 0, 255, 255}, "#define DRAW_WITH_INSTANCING\r\n"},
               {4, {255, 255, 0, 255}, "#define DRAW_SKINNED\r\n"},
               {7, {0, 0, 0, 255}, nullptr}};
  for (const auto& c : cases) {
    ShaderCombination& combination = shader->getCombination(c.flags);
    ASSERT_NE(combination.shaderObj, 0u) << c.flags;
    if (c.define) {
      // The last texts belong to the most recent compile. Flags 1, 2 and 4 are each new when the
      // loop reaches them, so the texts are theirs.
      EXPECT_NE(shader->lastFragmentText().find(c.define), std::string::npos);
      // Position 0 is required because GLSL wants #version ahead of all other code; the flag block
      // has to follow it rather than lead.
      EXPECT_EQ(shader->lastVertexText().find("#version 120\r\n// ---- Flags ----\r\n" +
                                              std::string(c.define) + "// ---------------\r\n"),
                0u);
    }
    EXPECT_TRUE(
        AllWithinOne(Draw(shader, combination), c.colour, "flags" + std::to_string(c.flags)));
  }
  // The distinct flags are 0, 1, 2, 4 and 7. Flag 0 was asked for twice, first as the early
  // combination, and counts once.
  EXPECT_EQ(shader->combinationCount(), 5u);
  const size_t compiles = CountLines(log.Lines(), "---- C O M P I L I N G  . S H A D E R . ");
  EXPECT_EQ(&shader->getCombination(1), &shader->getCombination(1));
  EXPECT_EQ(CountLines(log.Lines(), "---- C O M P I L I N G  . S H A D E R . "), compiles);
  EXPECT_TRUE(HasLine(log.Lines(), "----- DRAW_SKINNED ----"));

  // A tint changed through the element interface reaches the draw.
  shader->setElemParamF(ShaderElems::UniformElem, 0, ShaderElems::UnifDefValueF4, 1, 0.5f);
  // Green becomes 255 * 0.5 = 127.5, which may round either way; the tolerance of one accepts both
  // 127 and 128.
  EXPECT_TRUE(
      AllWithinOne(Draw(shader, shader->getCombination(0)), {255, 128, 255, 255}, "tinted"));
}

TEST_F(ShaderTest, RefusedCodeIsReportedAndDumped) {
  const std::filesystem::path folder = veldrin::core::System::GetInstance().GetTempDirectory();
  const std::filesystem::path vertexLog = folder / "vertex_shader.log";
  const std::filesystem::path fragmentLog = folder / "fragment_shader.log";
  // Files left by an earlier run would satisfy the checks below, so they go first.
  std::filesystem::remove(vertexLog);
  std::filesystem::remove(fragmentLog);
  Modules::config().dumpFailedShaders = true;
  LogFile log;
  std::string broken = kFx;
  // Puts a local channels() in place of the include. The compile then fails on the undeclared
  // name, not on code that has yet to load.
  broken.replace(broken.find("#include"), std::string("#include \"shaders/channels.glsl\"").size(),
                 "vec4 channels(vec4 c) { return c + undefined_thing; }");
  ShaderResource* shader = Load("broken", broken);
  EXPECT_EQ(shader->getCombination(0).shaderObj, 0u);
  EXPECT_TRUE(HasLine(log.Lines(), "Shader resource 'broken': Failed to compile shader."));
  std::ifstream file(fragmentLog);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("undefined_thing"), std::string::npos);
  // Both stages are dumped, although only the fragment stage is broken.
  EXPECT_TRUE(std::filesystem::exists(vertexLog));
  // A failed combination is not tried again.
  const size_t failures = CountLines(log.Lines(), "Failed to compile shader.");
  shader->getCombination(0);
  EXPECT_EQ(CountLines(log.Lines(), "Failed to compile shader."), failures);
  std::filesystem::remove(vertexLog);
  std::filesystem::remove(fragmentLog);
  // The engine runs on: a good shader still compiles.
  ShaderResource* good = Load("good", kFx);
  // Must follow the load of "good": it is the first text in this test to name the include, since
  // the broken one had that line replaced.
  LoadCode("shaders/channels.glsl", kChannels);
  EXPECT_NE(good->getCombination(0).shaderObj, 0u);
}

TEST_F(ShaderTest, ProgramDumpsTakeOnePlainName) {
  const std::filesystem::path folder = veldrin::core::System::GetInstance().GetTempDirectory();
  Modules::config().dumpCompiledShaders = true;
  LogFile log;
  ShaderResource* shader = Load("dump/me\\now", kFx);
  LoadCode("shaders/channels.glsl", kChannels);
  ASSERT_NE(shader->getCombination(1).shaderObj, 0u);
  // Slash and backslash both turn into underscores, so the name cannot point into a subfolder. The
  // ending 1 is the combination's flags.
  const std::filesystem::path dump = folder / "dump_me_now_1";
  EXPECT_TRUE(std::filesystem::exists(dump));
  std::filesystem::remove(dump);

  // Common file systems limit a file name to 255 characters, so 300 cannot be written. The compile
  // must still succeed, with only the dump left out.
  const std::string longName(300, 'x');
  ShaderResource* refused = Load(longName, kFx);
  EXPECT_NE(refused->getCombination(0).shaderObj, 0u);
  // Comparing eight characters also catches a dump under a shortened name. substr accepts file
  // names shorter than that.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_NE(entry.path().filename().string().substr(0, 8), longName.substr(0, 8));
  EXPECT_TRUE(HasLine(log.Lines(), "no program dump under this name"));
}

}  // namespace
}  // namespace Kiln3D
