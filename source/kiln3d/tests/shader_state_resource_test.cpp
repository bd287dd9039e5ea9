/*
 * Checks how render state text is read into a ShaderStateResource. Each case builds its own
 * resource and loads the text directly, without a resource manager lookup, then looks at the
 * getters or at the logged message. A text either loads as a whole or leaves the defaults in
 * place, and the tests for failures and damaged input both rely on that.
 */
#include "kiln3d/shader_state_resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/log_file.h"
#include "kiln3d/tests/core_modules.h"

namespace Kiln3D {
namespace {

using veldrin::testing::LogFile;

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

class ShaderStateTest : public testing::CoreModulesTest {
 protected:
  // Places an 'x' directly behind the text but leaves it out of the size. A reader that ran one
  // byte too far would meet it and most likely fail on an unexpected token.
  bool Load(ShaderStateResource& state, const std::string& text) {
    // Not terminated: the reader must stop at the size.
    std::vector<char> bytes(text.begin(), text.end());
    bytes.push_back('x');
    return state.load(bytes.data(), int32_t(text.size()));
  }
};

TEST_F(ShaderStateTest, Statements) {
  // The check is a plain function pointer, so the lambdas below cannot capture anything; they see
  // only the loaded state.
  struct Case {
    const char* text;
    void (*check)(const ShaderStateResource&);
  };
  const Case cases[] = {
      {" ", [](const ShaderStateResource& s) { EXPECT_EQ(s.getDepthFunc(), 3); }},
      {"BlendMode = AddBlended; ZWriteEnable = false;",
       [](const ShaderStateResource& s) {
         // ZEnable is not in the text, so the depth test keeps its default while the two named
         // states change.
         EXPECT_EQ(s.getBlendMode(), 4);
         EXPECT_FALSE(s.getDepthWrite());
         EXPECT_TRUE(s.getDepthTest());
       }},
      {"blendmode = addblended;",
       [](const ShaderStateResource& s) { EXPECT_EQ(s.getBlendMode(), 4); }},
      {"StencilFunc = NotEqual; StencilOp = keep_keep_keep; StencilRef = -3;",
       [](const ShaderStateResource& s) {
         // NotEqual is valid for the stencil function, though the failure cases show ZFunc
         // refusing it. Value names match in any case, as keep_keep_keep does.
         EXPECT_EQ(s.getStencilFunc(), 6);
         EXPECT_EQ(s.getStencilOp(), 6);
         EXPECT_EQ(s.getStencilRef(), -3);
       }},
      {"AlphaToCoverage = 1; CullMode = None; ZFunc = GreaterEqual; ZEnable = FALSE;",
       [](const ShaderStateResource& s) {
         EXPECT_TRUE(s.getAlphaToCoverage());
         EXPECT_EQ(s.getCullMode(), 2);
         EXPECT_EQ(s.getDepthFunc(), 5);
         EXPECT_FALSE(s.getDepthTest());
       }},
      {"ColorWriteMask = RGB;",
       [](const ShaderStateResource& s) { EXPECT_EQ(s.getColorWriteMask(), 7u); }},
      {"ColorWriteMask = ;",
       [](const ShaderStateResource& s) { EXPECT_EQ(s.getColorWriteMask(), 0u); }},
      {"PolyOffsetX = -1.5; PolyOffsetY = -2;",
       [](const ShaderStateResource& s) {
         // No statement switches the offset on; giving its values does that.
         EXPECT_TRUE(s.getPolyOffsetEnabled());
         EXPECT_FLOAT_EQ(s.getPolyOffsetX(), -1.5f);
         EXPECT_FLOAT_EQ(s.getPolyOffsetY(), -2);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new resource per case, so states that a text leaves out still have their defaults.
    ShaderStateResource state("ok" + std::to_string(n++), 0);
    EXPECT_TRUE(Load(state, c.text)) << c.text;
    c.check(state);
  }
}

TEST_F(ShaderStateTest, FailuresNameTheirLineAndLeaveTheDefaults) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"BlendMode = Add; ZEnable = true", "FX: expected ';' (line 1)"},
      {"ZFunc = NotEqual;", "FX: invalid enum value (line 1)"},
      {"AlphaToCoverage = 0;", "FX: invalid bool value (line 1)"},
      {"ZWriteEnable = 1;", "FX: invalid bool value (line 1)"},
      {"ColorWriteMask = rgb;", "FX: expected ';' (line 1)"},
      {"StencilRef = x;", "FX: expected ';' (line 1)"},
      {"CullMode = Back;\nZEnable = true;\nShininess = 3;", "FX: unexpected token (line 3)"},
      {"// comment\nCullMode = Front;", "FX: unexpected token (line 1)"},
      {"BlendMode Add;", "FX: expected '=' (line 1)"},
      {"BlendMode = Screen;", "FX: invalid enum value (line 1)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    LogFile log;
    const std::string name = "bad" + std::to_string(n++);
    ShaderStateResource state(name, 0);
    EXPECT_FALSE(Load(state, c.text)) << c.text;
    EXPECT_EQ(state.getBlendMode(), 0) << c.text;
    EXPECT_EQ(state.getCullMode(), 0) << c.text;
    EXPECT_TRUE(state.getDepthTest()) << c.text;
    // 15 is the default mask; the "rgb" case fails because the mask letters must be upper case.
    EXPECT_EQ(state.getColorWriteMask(), 15u) << c.text;
    EXPECT_TRUE(HasLine(log.Lines(), "State resource '" + name + "': " + c.message)) << c.text;
  }
}

TEST_F(ShaderStateTest, EveryCutAndBitFlipEnds) {
  const std::string file =
      "BlendMode = Blend;\nZWriteEnable = false;\nStencilOp = Keep_Inc_Inc;\nStencilRef = 7;\n"
      "ColorWriteMask = RGBA;\nPolyOffsetX = 1e1;\nCullMode = Front;\n";
  for (size_t cut = 0; cut <= file.size(); ++cut) {
    ShaderStateResource state("cut", 0);
    // The result is ignored because both outcomes occur: a cut behind a semicolon loads, one
    // inside a statement fails.
    Load(state, file.substr(0, cut));
    EXPECT_LE(state.getColorWriteMask(), 15u);
  }
  for (size_t at = 0; at < file.size(); ++at) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      std::string flipped = file;
      flipped[at] = char(flipped[at] ^ (1u << bit));
      ShaderStateResource state("flip", 0);
      const bool loaded = Load(state, flipped);
      // Whatever name a flipped bit produces, the stored values must stay within their enum
      // ranges.
      EXPECT_LE(state.getBlendMode(), 7);
      EXPECT_LE(state.getStencilOp(), 6);
      // Only a failed load has a known value here. A flip can also turn the 7 into a 6 and still
      // load, whereas a failure must discard a reference already read and return it to 0.
      if (!loaded) {
        EXPECT_EQ(state.getStencilRef(), 0);
      }
    }
  }
}

}  // namespace
}  // namespace Kiln3D
