/*
 * Parses a text of render-state statements into integer codes, flags and offsets. load takes one
 * statement per loop turn, a key, '=', a value and ';', and looks keyword values up in the tables
 * below through ReadKeyword. Syntax errors and unknown keywords go through raiseError, which puts
 * the defaults back, so a parse that fails there leaves none of its earlier statements in effect.
 * The constructor and raiseError both rely on initDefault for those defaults.
 */
#include "kiln3d/shader_state_resource.h"

#include <cstdlib>
#include <string>

#include "kiln3d/engine_log.h"
#include "kiln3d/fx_tokenizer.h"
#include "kiln3d/modules.h"

namespace Kiln3D {

namespace {

struct Keyword {
  const char* text;
  int32_t value;
};

// ZFunc reads the first six entries and StencilFunc all seven, so NotEqual has to stay last: moved
// forward, it would become a valid depth function and push another keyword out.
const Keyword kCompare[] = {{"LessEqual", 3}, {"Always", 0},       {"Equal", 1},   {"Less", 2},
                            {"Greater", 4},   {"GreaterEqual", 5}, {"NotEqual", 6}};
// Premultiplied: colours already multiplied by their alpha (the UI picture).
const Keyword kBlend[] = {{"Replace", 0}, {"Blend", 1},          {"ReverseBlend", 2},
                          {"Add", 3},     {"AddBlended", 4},     {"Mult", 5},
                          {"Sub", 6},     {"ReplaceByAlpha", 7}, {"Premultiplied", 8}};
const Keyword kCull[] = {{"Back", 0}, {"Front", 1}, {"None", 2}};
// The codes start at 1 because 0 is the value initDefault sets, and no keyword here selects it.
const Keyword kStencilOp[] = {{"Keep_Dec_Dec", 1},
                              {"Keep_Inc_Inc", 2},
                              {"Keep_Keep_Inc", 3},
                              {"Keep_Keep_Dec", 4},
                              {"Replace_Replace_Replace", 5},
                              {"Keep_Keep_Keep", 6}};

// The first count keywords of the table; false when none is the token.
template <size_t N>
bool ReadKeyword(FxTokenizer& tok, const Keyword (&table)[N], size_t count, int32_t& out) {
  for (size_t i = 0; i < count && i < N; ++i) {
    if (tok.checkToken(table[i].text)) {
      out = table[i].value;
      return true;
    }
  }
  return false;
}

}  // namespace

ShaderStateResource::ShaderStateResource(const std::string& name, int32_t flags)
    : Resource(kType, name, flags) {
  initDefault();
}

Resource* ShaderStateResource::factoryFunc(const std::string& name, int32_t flags) {
  return new ShaderStateResource(name, flags);
}

Resource* ShaderStateResource::clone() { return new ShaderStateResource(*this); }

// The fields have no initialisers in the class, so a field left out here would start out undefined
// and would survive a failed load.
void ShaderStateResource::initDefault() {
  _blendMode = 0;
  // 3 is LessEqual in kCompare; the stencil function's 0 is Always in the same table.
  _depthFunc = 3;
  _cullMode = 0;
  _stencilOp = 0;
  _stencilFunc = 0;
  _stencilRef = 0;
  _depthTest = true;
  _depthWrite = true;
  _alphaToCoverage = false;
  // 15 is 1 + 2 + 4 + 8, the R, G, B and A bits that load combines for ColorWriteMask.
  _colorWriteMask = 15;
  _polyOffsetEnabled = false;
  _polyOffsetX = 0;
  _polyOffsetY = 0;
}

void ShaderStateResource::release() {}

// The result is always false, so load can log, reset and leave in one return statement.
bool ShaderStateResource::raiseError(const char* message, int line) {
  release();
  initDefault();
  Modules::log().writeError("State resource '%s': %s (line %i)", _name.c_str(), message, line);
  return false;
}

bool ShaderStateResource::load(const char* data, int32_t size) {
  if (!Resource::load(data, size)) return false;
  // The tokenizer reads up to a zero byte: it works on a terminated copy.
  const std::string text(data, size_t(size));
  FxTokenizer tok(text.c_str());
  // Leaves out untouched when no spelling matches. "1" counts as true just where the caller allows
  // it, which is AlphaToCoverage; "false" is the one spelling for off.
  const auto readBool = [&tok](bool& out, bool oneIsTrue) {
    if (tok.checkToken("true") || (oneIsTrue && tok.checkToken("1"))) {
      out = true;
      return true;
    }
    if (tok.checkToken("false")) {
      out = false;
      return true;
    }
    return false;
  };
  // "ZFunc = Less;" picks Key::ZFunc, passes the '=' check, stores 2 and ends at ';'. A key given
  // twice keeps its last value.
  while (tok.hasToken()) {
    enum class Key {
      ZWrite,
      ZEnable,
      ZFunc,
      StencilFunc,
      Blend,
      Cull,
      StencilOp,
      StencilRef,
      AlphaToCoverage,
      ColorMask,
      OffsetX,
      OffsetY
    } key;
    if (tok.checkToken("ZWriteEnable"))
      key = Key::ZWrite;
    else if (tok.checkToken("ZEnable"))
      key = Key::ZEnable;
    else if (tok.checkToken("ZFunc"))
      key = Key::ZFunc;
    else if (tok.checkToken("StencilFunc"))
      key = Key::StencilFunc;
    else if (tok.checkToken("BlendMode"))
      key = Key::Blend;
    else if (tok.checkToken("CullMode"))
      key = Key::Cull;
    else if (tok.checkToken("StencilOp"))
      key = Key::StencilOp;
    else if (tok.checkToken("StencilRef"))
      key = Key::StencilRef;
    else if (tok.checkToken("AlphaToCoverage"))
      key = Key::AlphaToCoverage;
    else if (tok.checkToken("ColorWriteMask"))
      key = Key::ColorMask;
    else if (tok.checkToken("PolyOffsetX"))
      key = Key::OffsetX;
    else if (tok.checkToken("PolyOffsetY"))
      key = Key::OffsetY;
    else
      return raiseError("FX: unexpected token", tok.getLine());
    if (!tok.checkToken("=")) return raiseError("FX: expected '='", tok.getLine());
    bool valid = true;
    // Suits the keyword cases; the three bool cases replace it before valid is tested.
    const char* invalid = "FX: invalid enum value";
    switch (key) {
      case Key::ZWrite:
        valid = readBool(_depthWrite, false);
        invalid = "FX: invalid bool value";
        break;
      case Key::ZEnable:
        valid = readBool(_depthTest, false);
        invalid = "FX: invalid bool value";
        break;
      case Key::AlphaToCoverage:
        valid = readBool(_alphaToCoverage, true);
        invalid = "FX: invalid bool value";
        break;
      case Key::ZFunc:
        valid = ReadKeyword(tok, kCompare, 6, _depthFunc);
        break;
      case Key::StencilFunc:
        valid = ReadKeyword(tok, kCompare, 7, _stencilFunc);
        break;
      case Key::Blend:
        valid = ReadKeyword(tok, kBlend, 9, _blendMode);
        break;
      case Key::Cull:
        valid = ReadKeyword(tok, kCull, 3, _cullMode);
        break;
      case Key::StencilOp:
        valid = ReadKeyword(tok, kStencilOp, 6, _stencilOp);
        break;
      case Key::StencilRef:
        // strtol gives 0 for text without digits, and valid stays true, so such a value is not
        // reported as an invalid one.
        _stencilRef = int32_t(std::strtol(tok.getToken("+-0123456789").c_str(), nullptr, 10));
        break;
      case Key::ColorMask: {
        // Cleared first because the loop only adds bits: "RGB" gives 1 | 2 | 4 = 7, and a repeated
        // letter changes nothing.
        _colorWriteMask = 0;
        for (char c : tok.getToken("RGBA"))
          _colorWriteMask |= c == 'R' ? 1 : c == 'G' ? 2 : c == 'B' ? 4 : 8;
        break;
      }
      case Key::OffsetX:
      case Key::OffsetY: {
        const float value = std::strtof(tok.getToken("+-0123456789.eE").c_str(), nullptr);
        (key == Key::OffsetX ? _polyOffsetX : _polyOffsetY) = value;
        // Either offset key turns the offset on, even with the value 0; the other axis keeps its
        // current value.
        _polyOffsetEnabled = true;
        break;
      }
    }
    if (!valid) return raiseError(invalid, tok.getLine());
    if (!tok.checkToken(";")) return raiseError("FX: expected ';'", tok.getLine());
  }
  return true;
}

}  // namespace Kiln3D
