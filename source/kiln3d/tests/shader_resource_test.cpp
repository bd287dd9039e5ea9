/*
 * Checks how shader text is split into sections and how its FX declarations become uniforms and
 * samplers, including the messages for faulty input. The fixture registers the resource types and
 * default textures, then Parse adds one shader per text and loads it directly. Tests read the
 * result through the shader's lists and its element interface. The last test feeds in damaged
 * versions of a valid file to show that parsing ends and stays within its limits.
 */
#include "kiln3d/shader_resource.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <string>
#include <vector>

#include "core/tests/log_file.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/tests/core_modules.h"
#include "kiln3d/texture_resource.h"

namespace Kiln3D {
namespace {

using veldrin::testing::LogFile;
namespace E = ShaderElems;

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// The smallest pair of code sections, appended where a test is about the FX part only.
const std::string kCode = "[[VS]]\nvoid main() {}\n[[FS]]\nvoid main() {}\n";

class ShaderParseTest : public testing::CoreModulesTest {
 protected:
  // Types are registered before the textures that use them. The three $ textures must exist before
  // any shader is parsed, because a sampler that names no texture falls back to the one for its
  // type.
  ShaderParseTest() {
    ResourceManager& r = Modules::resMan();
    r.registerType(CodeResource::kType, "Code", nullptr, nullptr, CodeResource::factoryFunc);
    r.registerType(ShaderResource::kType, "Shader", nullptr, nullptr, ShaderResource::factoryFunc);
    r.registerType(TextureResource::kType, "Texture", nullptr, nullptr,
                   TextureResource::factoryFunc);
    for (const char* name : {"$Tex2D", "$TexCube", "$Tex3D"})
      r.addResource(TextureResource::kType, name, ResourceFlags::SkipLoader, false);
  }
  // The counter gives every shader a new name, so a test can parse many texts without meeting an
  // earlier one. The shader is returned even when loading fails, so the caller can inspect what is
  // left of it.
  ShaderResource* Parse(const std::string& text, bool* result = nullptr) {
    const std::string name = "shader" + std::to_string(count_++);
    Modules::resMan().addResource(ShaderResource::kType, name, ResourceFlags::SkipLoader, false);
    auto* shader =
        static_cast<ShaderResource*>(Modules::resMan().findResource(ShaderResource::kType, name));
    const bool loaded = shader->load(text.data(), int32_t(text.size()));
    if (result) *result = loaded;
    return shader;
  }
  Resource* Texture(const char* name) {
    return Modules::resMan().findResource(TextureResource::kType, name);
  }
  int count_ = 0;
};

TEST_F(ShaderParseTest, SectionsInAnyOrder) {
  bool loaded = false;
  ShaderResource* shader =
      Parse("ignored [[FS]]\nfragment\n[[FX]]\nfloat a;\n[[VS]]\nvertex\n", &loaded);
  ASSERT_TRUE(loaded);
  // Section text runs from just behind the closing brackets to the next header, so the line break
  // after the header is part of it. Text ahead of the first header is dropped.
  EXPECT_EQ(shader->vertexCode()->getCode(), "\nvertex\n");
  EXPECT_EQ(shader->fragmentCode()->getCode(), "\nfragment\n");
  // Section names are case-sensitive: [[vs]] is not the vertex section, and its text ends up as
  // the fragment code. Of two [[VS]] sections the later one counts.
  shader = Parse("[[vs]]\nlower\n[[FX]]\n[[VS]]\nfirst\n[[VS]]\nsecond", &loaded);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(shader->vertexCode()->getCode(), "\nsecond");
  EXPECT_EQ(shader->fragmentCode()->getCode(), "\nlower\n");
  // Private sections are never registered.
  EXPECT_EQ(Modules::resMan().findResource(CodeResource::kType, "VS"), nullptr);
}

TEST_F(ShaderParseTest, Declarations) {
  bool loaded = false;
  ShaderResource* shader = Parse(
      "[[FX]]\n"
      "float gloss <string desc = \"x > y\";> = 0.25;\n"
      "float4 tint = {1, 0.5};\n"
      "float4[3] arr;\n"
      "FLOAT4 full = { -1e1, +2, 3., .5 };\n"
      "sampler2D a;\n"
      "sampler2D b = sampler_state { TexUnit = 0; };\n"
      "samplerCube c = sampler_state { Address = Clamp; Filter = Pixely; MaxAnisotropy = 3; };\n"
      "sampler3D d = sampler_state { Texture = \"textures/noise 1.dds\"; Address = ClampBorder;"
      " MaxAnisotropy = -1; Filter = None; Filter = Bilinear; TexUnit = -4; };\n" +
          kCode,
      &loaded);
  ASSERT_TRUE(loaded);
  const auto& u = shader->uniforms();
  ASSERT_EQ(u.size(), 4u);
  // The '>' inside the quoted annotation does not end it; otherwise the rest of that line would
  // not parse.
  EXPECT_EQ(u[0].name, "gloss");
  EXPECT_EQ(u[0].size, 1);
  EXPECT_FLOAT_EQ(u[0].defaultValues[0], 0.25f);
  // Components left out of the braces are zero, so {1, 0.5} fills up to {1, 0.5, 0, 0}.
  EXPECT_EQ(std::vector<float>(u[1].defaultValues, u[1].defaultValues + 4),
            (std::vector<float>{1, 0.5f, 0, 0}));
  // The array length and the component count are separate: float4[3] is three elements of size 4.
  EXPECT_EQ(u[2].arraySize, 3);
  EXPECT_EQ(u[2].size, 4);
  // FLOAT4 shows that type names ignore case. The numbers cover an exponent, a plus sign, and a
  // point with no digits after or before it.
  EXPECT_EQ(std::vector<float>(u[3].defaultValues, u[3].defaultValues + 4),
            (std::vector<float>{-10, 2, 3, 0.5f}));

  const auto& s = shader->samplers();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].textureType, GL_TEXTURE_2D);
  EXPECT_EQ(s[0].defaultTexture.get(), Texture("$Tex2D"));
  EXPECT_EQ(s[0].samplerState, 0xAA1u);
  // Explicit units are honoured first, wherever they appear: b claims 0, so a gets 1 although it
  // is declared earlier. c follows with 2, and d's negative TexUnit counts as not given, which
  // leaves it 3.
  EXPECT_EQ(s[0].textureUnit, 1);
  EXPECT_EQ(s[1].textureUnit, 0);
  EXPECT_EQ(s[2].textureUnit, 2);
  EXPECT_EQ(s[3].textureUnit, 3);
  EXPECT_EQ(s[2].defaultTexture.get(), Texture("$TexCube"));
  EXPECT_EQ(s[2].samplerState, 0x10u | 0x4u);  // clamp, pixely, anisotropy 4
  // The fixture never added this texture; parsing the sampler did.
  EXPECT_EQ(s[3].defaultTexture.get(), Texture("textures/noise 1.dds"));
  EXPECT_EQ(s[3].samplerState, 0x40u | (2u << 7) | (2u << 9) | (2u << 11));
  // The sampler holds the only reference, which is why unloading the shader brings the count to 0
  // further down.
  EXPECT_EQ(Texture("textures/noise 1.dds")->getRefCount(), 1u);

  EXPECT_EQ(shader->getElemCount(E::SamplerElem), 4);
  EXPECT_EQ(shader->getElemParamStr(E::SamplerElem, 3, E::SampNameStr), "d");
  EXPECT_EQ(shader->getElemParamStr(E::UniformElem, 1, E::UnifNameStr), "tint");
  EXPECT_EQ(shader->getElemParamI(E::UniformElem, 1, E::UnifSizeI), 4);
  shader->setElemParamF(E::UniformElem, 1, E::UnifDefValueF4, 3, 7);
  EXPECT_EQ(shader->getElemParamF(E::UniformElem, 1, E::UnifDefValueF4, 3), 7);
  // Called for its effect only: an error left from before would let the next check pass by itself.
  Modules::getError();
  // Four uniforms have indices 0 to 3, so 4 is one past the end. The call returns INT32_MIN and
  // sets the error.
  EXPECT_EQ(shader->getElemParamI(E::UniformElem, 4, E::UnifSizeI), INT32_MIN);
  EXPECT_TRUE(Modules::getError());
  // The index is valid here, but component 4 lies beyond the four default values.
  shader->getElemParamF(E::UniformElem, 0, E::UnifDefValueF4, 4);
  EXPECT_TRUE(Modules::getError());

  // Unloading drops the texture references.
  shader->unload();
  EXPECT_EQ(Texture("textures/noise 1.dds")->getRefCount(), 0u);
  EXPECT_EQ(shader->getElemCount(E::SamplerElem), 0);
}

TEST_F(ShaderParseTest, BrokenFilesLeaveNothingAndNameTheirLine) {
  // One sampler more than the twelve texture units. None names a unit, so each needs one assigned.
  std::string thirteen;
  for (int i = 0; i < 13; ++i) thirteen += "sampler2D s" + std::to_string(i) + ";\n";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"[[FX", "Error in section name"},
      {"[[FX]\nfloat a;", "Error in section name"},
      {"[[FX]]\n[[FX]]\n", "More than one FX section"},
      {"[[VS]]\nx", "Missing FX section"},
      {"[[FX]]\nfloat a; /* open", "FX: Expected */"},
      {"[[FX]]\nint a;", "FX: unexpected token (line 2)"},
      {"[[FX]]\nfloat a-b;", "FX: Invalid identifier (line 2)"},
      {"[[FX]]\nfloat 1.5x;", "FX: Invalid identifier (line 2)"},
      {"[[FX]]\nfloat a <x", "FX: expected '>'"},
      {"[[FX]]\nfloat a = big;", "FX: expected ';' (line 2)"},
      {"[[FX]]\nfloat a\n\n;x", "FX: unexpected token (line 4)"},
      {"[[FX]]\n// one\nfloat a = big;", "FX: expected ';' (line 3)"},
      {"[[FX]]\n/* one\n*/\nfloat a = big;", "FX: expected ';' (line 3)"},
      {"[[FX]]\nfloat4[3 a;", "FX: expected ']' (line 2)"},
      {"[[FX]]\nfloat4 a = 1;", "FX: expected '{' (line 2)"},
      {"[[FX]]\nfloat4 a = {1 2};", "FX: expected '}' (line 2)"},
      {"[[FX]]\nsampler2D a = state {};", "FX: expected 'sampler_state' (line 2)"},
      {"[[FX]]\nsampler2D a = sampler_state ;", "FX: expected '{' (line 2)"},
      {"[[FX]]\nsampler2D a = sampler_state {\nTexUnit = 1;", "FX: expected '}'"},
      {"[[FX]]\nsampler2D a = sampler_state { TexUnit 1; };", "FX: expected '=' (line 2)"},
      {"[[FX]]\nsampler2D a = sampler_state { TexUnit = 1 };", "FX: expected ';' (line 2)"},
      {"[[FX]]\nsampler2D a = sampler_state { Colour = 1; };", "FX: unexpected token (line 2)"},
      {"[[FX]]\nsampler2D a = sampler_state { TexUnit = 12; };",
       "FX: texUnit exceeds limit (line 2)"},
      {"[[FX]]\nsampler2D a = sampler_state { Filter = Cubic; };",
       "FX: invalid enum value (line 2)"},
      {"[[FX]]\nsampler2D a = sampler_state { Address = Mirror; };",
       "FX: invalid enum value (line 2)"},
      {"[[FX]]\n" + thirteen, "FX: Too many samplers (not enough texture units available)"},
  };
  for (const auto& c : cases) {
    LogFile log;
    // Starts as true, so the check below also proves that Parse wrote the result.
    bool loaded = true;
    // The appended code sections are valid, so the failure comes from the case's own text.
    ShaderResource* shader = Parse(c.text + "\n" + kCode, &loaded);
    EXPECT_FALSE(loaded) << c.text;
    // A refused file still counts as loaded, but holds neither code nor lists.
    EXPECT_TRUE(shader->isLoaded());
    EXPECT_EQ(shader->vertexCode(), nullptr) << c.text;
    // Declarations read before the fault are dropped too, such as the first twelve samplers of the
    // last case.
    EXPECT_EQ(shader->getElemCount(E::SamplerElem), 0) << c.text;
    EXPECT_EQ(shader->getElemCount(E::UniformElem), 0) << c.text;
    EXPECT_TRUE(HasLine(log.Lines(), "Shader resource '" + shader->getName() + "': " + c.message))
        << c.text;
    // Without code, a combination compiles nothing and matches the lists.
    EXPECT_EQ(shader->getCombination(0).shaderObj, 0u);
    EXPECT_EQ(shader->combinationCount(), 0u);
  }
}

TEST_F(ShaderParseTest, WithoutCodeTheStandInMatchesTheLists) {
  ShaderResource* shader = Parse("[[FX]]\nsampler2D a;\nsampler2D b;\nfloat c;\n");
  const ShaderCombination& combination = shader->getCombination(1);
  // One entry of -1 per declared sampler or uniform, so code that walks the lists by index stays
  // within the location vectors.
  EXPECT_EQ(combination.samplerLocs, (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(combination.uniformLocs, (std::vector<int32_t>{-1}));
  EXPECT_EQ(shader->combinationCount(), 0u);
}

TEST_F(ShaderParseTest, EveryCutAndBitFlipOfAFileEnds) {
  const std::string file =
      "[[FX]]\n// comment\nfloat4 tint <x> = {1, 0.5, 0, 1};\nfloat4[2] arr;\n"
      "sampler2D albedo = sampler_state { Texture = \"t.png\"; Address = Clamp; Filter = None;"
      " MaxAnisotropy = 4; TexUnit = 3; };\n/* block\n */samplerCube env;\n"
      "[[VS]]\n#version 120\nvoid main() {}\n[[FS]]\n#include \"lib\"\nvoid main() {}\n";
  // Starts with an empty text and ends with the whole file, so every possible end of input is met.
  // A parser that reads on past the end or loops would show up here.
  for (size_t cut = 0; cut <= file.size(); ++cut) {
    ShaderResource* shader = Parse(file.substr(0, cut));
    EXPECT_LE(shader->samplers().size(), 2u);
    for (const ShaderSampler& s : shader->samplers()) {
      EXPECT_GE(s.textureUnit, 0);
      EXPECT_LT(s.textureUnit, 12);
    }
  }
  // Changes one bit at a time, which reaches brackets, quotes, digits and bytes outside ASCII.
  // Whether a text loads is left open; only the limits must hold.
  for (size_t at = 0; at < file.size(); ++at) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      std::string flipped = file;
      flipped[at] = char(flipped[at] ^ (1u << bit));
      ShaderResource* shader = Parse(flipped);
      for (const ShaderSampler& s : shader->samplers()) {
        EXPECT_GE(s.textureUnit, 0);
        EXPECT_LT(s.textureUnit, 12);
      }
      // The file declares two uniforms; the bound leaves room for one more that a flipped bit
      // might produce.
      EXPECT_LE(shader->uniforms().size(), 3u);
    }
  }
}

}  // namespace
}  // namespace Kiln3D
