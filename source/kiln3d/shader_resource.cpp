/*
 * Builds shader programs from a text of "[[name]]" sections. load cuts the text into code sections
 * and one FX section, whose parse fills the lists of uniforms and samplers. A program is compiled
 * for a set of flags when getCombination first meets it, and its location lists run parallel to
 * the uniform and sampler lists. A parse error goes through raiseError, which empties the object.
 * The assembled texts and the preambles are static, so all shaders share them and a compile
 * overwrites the texts of the one before.
 */
#include "kiln3d/shader_resource.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/path_names.h"
#include "core/system.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/fx_tokenizer.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/renderer.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/texture_formats.h"
#include "kiln3d/texture_resource.h"

namespace Kiln3D {

std::string ShaderResource::_vertexText;
std::string ShaderResource::_fragmentText;
std::string ShaderResource::_vertexPreamble;
std::string ShaderResource::_fragmentPreamble;

namespace {

constexpr const char* kIdentifierChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
constexpr const char* kNumberChars = "+-0123456789.eE";
constexpr const char* kIntegerChars = "+-0123456789";
constexpr uint32_t kDumpBufferSize = 2097152;

// Fields of samplerState: filter in bits 0-2, anisotropy in bits 3-6, addressing in bits 7-12.
// They don't overlap, so each key can change its own without touching the rest.
constexpr uint32_t kFilterMask = 0x7;
constexpr uint32_t kAnisoMask = 0x78;
constexpr uint32_t kAddressMask = 0x1F80;

Resource* DefaultTexture(int32_t textureType) {
  const char* name = textureType == GL_TEXTURE_CUBE_MAP ? "$TexCube"
                     : textureType == GL_TEXTURE_3D     ? "$Tex3D"
                                                        : "$Tex2D";
  return Modules::resMan().findResource(TextureResource::kType, name);
}

// Blanks comments; false on an unclosed block.
bool BlankComments(std::string& fx) {
  const size_t n = fx.size();
  for (size_t i = 0; i + 1 < n; ++i) {
    if (fx[i] == '/' && fx[i + 1] == '/') {
      while (i < n && fx[i] != '\r' && fx[i] != '\n') fx[i++] = ' ';
    } else if (fx[i] == '/' && fx[i + 1] == '*') {
      // The opening mark is stepped over first, so its star can't also serve as the start of the
      // closing mark.
      fx[i] = fx[i + 1] = ' ';
      i += 2;
      while (i + 1 < n && !(fx[i] == '*' && fx[i + 1] == '/')) fx[i++] = ' ';
      if (i + 1 >= n) return false;
      fx[i] = fx[i + 1] = ' ';
      // The character after the closing mark is passed over.
      i += 2;
    }
  }
  return true;
}

// A file that can't be opened is passed over without a message. Binary mode keeps the "\r\n" in
// the text as written.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file << text;
}

}  // namespace

ShaderResource::ShaderResource(const std::string& name, int32_t flags)
    : Resource(kType, name, flags) {
  initDefault();
}

// The render device must still be there if any combination is left, as release gives its program
// back.
ShaderResource::~ShaderResource() { release(); }

Resource* ShaderResource::factoryFunc(const std::string& name, int32_t flags) {
  return new ShaderResource(name, flags);
}

// Null clears a preamble. Programs already compiled keep the old text until they are compiled
// again.
void ShaderResource::setPreambles(const char* vertexPreamble, const char* fragmentPreamble) {
  _vertexPreamble = vertexPreamble ? vertexPreamble : "";
  _fragmentPreamble = fragmentPreamble ? fragmentPreamble : "";
}

// Resets the indices but not the lists. After a release it is needed: with _codeSections emptied
// and an index still at 0, vertexCode would read past the end.
void ShaderResource::initDefault() {
  _vertexCodeIndex = -1;
  _fragmentCodeIndex = -1;
  _compiled = false;
}

// Programs are destroyed before the list that holds their ids is cleared. An object without
// combinations doesn't touch the render device, so it can go without one.
void ShaderResource::release() {
  if (!_combinations.empty()) {
    RenderDevice& device = Modules::renderDevice();
    for (ShaderCombination& combination : _combinations)
      device.destroyShader(combination.shaderObj);
  }
  _combinations.clear();
  _samplers.clear();
  _uniforms.clear();
  _codeSections.clear();
}

CodeResource* ShaderResource::vertexCode() const {
  return _vertexCodeIndex >= 0 ? _codeSections[size_t(_vertexCodeIndex)].get() : nullptr;
}

CodeResource* ShaderResource::fragmentCode() const {
  return _fragmentCodeIndex >= 0 ? _codeSections[size_t(_fragmentCodeIndex)].get() : nullptr;
}

// Empties the object before logging and returns false, so a parser can end with one return
// statement. A negative line means the message has no line to name.
bool ShaderResource::raiseError(const std::string& message, int line) {
  release();
  initDefault();
  if (line < 0)
    Modules::log().writeError("Shader resource '%s': %s", _name.c_str(), message.c_str());
  else
    Modules::log().writeError("Shader resource '%s': %s (line %i)", _name.c_str(), message.c_str(),
                              line);
  return false;
}

bool ShaderResource::load(const char* data, int32_t size) {
  if (!Resource::load(data, size)) return false;
  const std::string text(data, size_t(size));
  std::string fx;
  bool haveFX = false;
  size_t pos = text.find("[[");
  while (pos != std::string::npos) {
    const size_t nameStart = pos + 2;
    size_t nameEnd = nameStart;
    while (nameEnd < text.size() && text[nameEnd] != ']' && text[nameEnd] != '\r' &&
           text[nameEnd] != '\n')
      ++nameEnd;
    // A name ends at the first ], line break or end of text, and ]] must stand there. At the end
    // of the text the compare sees an empty string and fails.
    if (text.compare(nameEnd, 2, "]]") != 0) return raiseError("Error in section name", -1);
    const std::string name = text.substr(nameStart, nameEnd - nameStart);
    const size_t start = nameEnd + 2;
    const size_t next = text.find("[[", start);
    // The body runs to the next "[[" or the end, so code can't contain "[[" itself. npos as a
    // length takes the rest.
    const std::string body = text.substr(start, next == std::string::npos ? next : next - start);
    if (name == "FX") {
      if (haveFX) return raiseError("More than one FX section", -1);
      haveFX = true;
      fx = body;
    } else {
      auto code = std::make_unique<CodeResource>(name, 0);
      code->load(body.data(), int32_t(body.size()));
      _codeSections.push_back(std::move(code));
      const int32_t index = int32_t(_codeSections.size()) - 1;
      // Names other than FX and VS count as fragment code. With two of a kind the later index
      // wins; the earlier section stays in the list, so indices don't move.
      if (name == "VS")
        _vertexCodeIndex = index;
      else
        _fragmentCodeIndex = index;
    }
    pos = next;
  }
  if (!haveFX) return raiseError("Missing FX section", -1);
  // Runs after the loop, so the FX section may stand anywhere among the code sections. On failure
  // raiseError has already cleared them.
  if (!parseFXSection(fx)) return false;
  // load succeeds whether or not the programs compile; compile errors go to the log.
  compileAllCombinations();
  return true;
}

bool ShaderResource::parseSampler(FxTokenizer& tok, int32_t textureType) {
  ShaderSampler sampler;
  sampler.textureType = textureType;
  // The fallback is set first and stays if no Texture key follows or the named texture isn't
  // found.
  sampler.defaultTexture.reset(DefaultTexture(textureType));
  sampler.name = tok.getToken(kIdentifierChars);
  if (sampler.name.empty()) return raiseError("FX: Invalid identifier", tok.getLine());
  if (tok.checkToken("<") && !tok.seekToken(">"))
    return raiseError("FX: expected '>'", tok.getLine());
  if (tok.checkToken("=")) {
    if (!tok.checkToken("sampler_state"))
      return raiseError("FX: expected 'sampler_state'", tok.getLine());
    if (!tok.checkToken("{")) return raiseError("FX: expected '{'", tok.getLine());
    while (true) {
      if (!tok.hasToken()) return raiseError("FX: expected '}'", tok.getLine());
      if (tok.checkToken("}")) break;
      enum class Key { Texture, TexUnit, Address, Filter, MaxAnisotropy } key;
      if (tok.checkToken("Texture"))
        key = Key::Texture;
      else if (tok.checkToken("TexUnit"))
        key = Key::TexUnit;
      else if (tok.checkToken("Address"))
        key = Key::Address;
      else if (tok.checkToken("Filter"))
        key = Key::Filter;
      else if (tok.checkToken("MaxAnisotropy"))
        key = Key::MaxAnisotropy;
      else
        return raiseError("FX: unexpected token", tok.getLine());
      if (!tok.checkToken("=")) return raiseError("FX: expected '='", tok.getLine());
      switch (key) {
        case Key::Texture: {
          const std::string name = tok.getToken(nullptr);
          ResourceManager& resources = Modules::resMan();
          // Added under its name and then looked up, as the sampler needs the resource itself. If
          // the lookup finds nothing, the default set above stays.
          resources.addResource(TextureResource::kType, name, 0, false);
          if (Resource* texture = resources.findResource(TextureResource::kType, name))
            sampler.defaultTexture.reset(texture);
          break;
        }
        case Key::TexUnit: {
          const long unit = std::strtol(tok.getToken(kIntegerChars).c_str(), nullptr, 10);
          // Only the upper limit is an error. A negative number becomes -1, which leaves the
          // choice to parseFXSection; the limit also keeps the index into its taken array in
          // range.
          if (unit > kTextureUnits - 1)
            return raiseError("FX: texUnit exceeds limit", tok.getLine());
          sampler.textureUnit = unit < 0 ? -1 : int32_t(unit);
          break;
        }
        case Key::Address: {
          uint32_t mode;
          if (tok.checkToken("Wrap"))
            mode = 1;
          else if (tok.checkToken("Clamp"))
            mode = 0;
          else if (tok.checkToken("ClampBorder"))
            mode = 2;
          else
            return raiseError("FX: invalid enum value", tok.getLine());
          // Writes the same two-bit mode into three fields. Wrap gives 1<<7 | 1<<9 | 1<<11 =
          // 0xA80, ClampBorder 0x1500 and Clamp zero.
          sampler.samplerState =
              (sampler.samplerState & ~kAddressMask) | mode << 7 | mode << 9 | mode << 11;
          break;
        }
        case Key::Filter: {
          uint32_t filter;
          if (tok.checkToken("Trilinear"))
            filter = 1;
          else if (tok.checkToken("Bilinear"))
            filter = 0;
          else if (tok.checkToken("None"))
            filter = 2;
          else if (tok.checkToken("Pixely"))
            filter = 4;
          else
            return raiseError("FX: invalid enum value", tok.getLine());
          sampler.samplerState = (sampler.samplerState & ~kFilterMask) | filter;
          break;
        }
        case Key::MaxAnisotropy: {
          const auto value =
              static_cast<uint32_t>(std::strtoll(tok.getToken(kIntegerChars).c_str(), nullptr, 10));
          // Rounds up to the next step: 3 gives 16 like 4, 5 gives 32 like 8, and anything over 8
          // gives 64.
          const uint32_t bits = value <= 1   ? 0
                                : value == 2 ? 8
                                : value <= 4 ? 16
                                : value <= 8 ? 32
                                             : 64;
          sampler.samplerState = (sampler.samplerState & ~kAnisoMask) | bits;
          break;
        }
      }
      if (!tok.checkToken(";")) return raiseError("FX: expected ';'", tok.getLine());
    }
  }
  if (!tok.checkToken(";")) return raiseError("FX: expected ';'", tok.getLine());
  _samplers.push_back(std::move(sampler));
  return true;
}

bool ShaderResource::parseFXSection(std::string& fx) {
  if (!BlankComments(fx)) return raiseError("FX: Expected */", -1);
  FxTokenizer tok(fx.c_str());
  while (tok.hasToken()) {
    // The true form leaves float4 in the stream, so the check inside can take it and tell the two
    // sizes apart.
    if (tok.checkToken("float") || tok.checkToken("float4", true)) {
      ShaderUniform uniform;
      if (tok.checkToken("float4")) {
        uniform.size = 4;
        if (tok.checkToken("[")) {
          const long count = std::strtol(tok.getToken(kIntegerChars).c_str(), nullptr, 10);
          // arraySize is a uint8_t, so the count is held to 1 to 255 before the cast: 300 becomes
          // 255, and 0 or a missing number becomes 1.
          uniform.arraySize = uint8_t(std::clamp(count, 1L, 255L));
          if (!tok.checkToken("]")) return raiseError("FX: expected ']'", tok.getLine());
        }
      }
      uniform.name = tok.getToken(kIdentifierChars);
      if (uniform.name.empty()) return raiseError("FX: Invalid identifier", tok.getLine());
      if (tok.checkToken("<") && !tok.seekToken(">"))
        return raiseError("FX: expected '>'", tok.getLine());
      if (tok.checkToken("=")) {
        if (uniform.size == 1) {
          uniform.defaultValues[0] = std::strtof(tok.getToken(kNumberChars).c_str(), nullptr);
        } else {
          if (!tok.checkToken("{")) return raiseError("FX: expected '{'", tok.getLine());
          for (int i = 0; i < 4; ++i) {
            // Fewer than four values are accepted: after {1, 2} the last two keep their initial
            // values.
            if (i > 0 && !tok.checkToken(",")) break;
            uniform.defaultValues[i] = std::strtof(tok.getToken(kNumberChars).c_str(), nullptr);
          }
          if (!tok.checkToken("}")) return raiseError("FX: expected '}'", tok.getLine());
        }
      }
      if (!tok.checkToken(";")) return raiseError("FX: expected ';'", tok.getLine());
      _uniforms.push_back(std::move(uniform));
    } else if (tok.checkToken("sampler2D")) {
      if (!parseSampler(tok, GL_TEXTURE_2D)) return false;
    } else if (tok.checkToken("samplerCube")) {
      if (!parseSampler(tok, GL_TEXTURE_CUBE_MAP)) return false;
    } else if (tok.checkToken("sampler3D")) {
      if (!parseSampler(tok, GL_TEXTURE_3D)) return false;
    } else {
      return raiseError("FX: unexpected token", tok.getLine());
    }
  }

  // Units named in the text are marked first, so the automatic choice can't take one that a later
  // sampler asks for. With A unset and B on unit 0, B keeps 0 and A gets 1.
  bool taken[kTextureUnits] = {};
  for (const ShaderSampler& sampler : _samplers)
    if (sampler.textureUnit >= 0) taken[sampler.textureUnit] = true;
  for (ShaderSampler& sampler : _samplers) {
    if (sampler.textureUnit >= 0) continue;
    const bool* free = std::find(taken, taken + kTextureUnits, false);
    if (free == taken + kTextureUnits)
      return raiseError("FX: Too many samplers (not enough texture units available)", -1);
    sampler.textureUnit = int32_t(free - taken);
    taken[sampler.textureUnit] = true;
  }
  return true;
}

ShaderCombination& ShaderResource::getCombination(uint32_t flags) {
  // Without both code sections there is nothing to compile. _standIn then has the right list sizes
  // with -1 in each place, so callers can index it as usual; the next such call overwrites it.
  if (_vertexCodeIndex < 0 || _fragmentCodeIndex < 0) {
    _standIn = ShaderCombination();
    _standIn.combMask = int32_t(flags);
    _standIn.samplerLocs.assign(_samplers.size(), -1);
    _standIn.uniformLocs.assign(_uniforms.size(), -1);
    return _standIn;
  }
  for (ShaderCombination& combination : _combinations)
    if (uint32_t(combination.combMask) == flags) return combination;
  // The entry goes in before the compile and stays if that fails, so later requests for the same
  // flags find it instead of compiling again on every call.
  _combinations.emplace_back();
  ShaderCombination& combination = _combinations.back();
  combination.combMask = int32_t(flags);
  compileCombination(combination);
  return combination;
}

void ShaderResource::compileCombination(ShaderCombination& combination) {
  EngineLog& log = Modules::log();
  RenderDevice& device = Modules::renderDevice();
  log.writeDebugInfo("---- C O M P I L I N G  . S H A D E R . %s ----", _name.c_str());
  CodeResource* vertex = vertexCode();
  CodeResource* fragment = fragmentCode();
  if (!vertex || !fragment) return;
  // GLSL wants #version ahead of other code, so the version line comes first, then the preamble,
  // the flags and the section's own code, which can test the defines.
  _vertexText = vertex->getVersionLine() + _vertexPreamble;
  _fragmentText = fragment->getVersionLine() + _fragmentPreamble;
  std::string flagBlock = "\r\n// ---- Flags ----\r\n";
  const struct {
    uint32_t bit;
    const char* define;
    const char* logLine;
  } defines[] = {
      {CombinationFlags::DisableShadows, "#define DISABLE_SHADOWS\r\n",
       "----- DISABLE_SHADOWS ----"},
      {CombinationFlags::DrawWithInstancing, "#define DRAW_WITH_INSTANCING\r\n",
       "----- DRAW_WITH_INSTANCING ----"},
      {CombinationFlags::DrawSkinned, "#define DRAW_SKINNED\r\n", "----- DRAW_SKINNED ----"},
  };
  for (const auto& d : defines) {
    if (!(uint32_t(combination.combMask) & d.bit)) continue;
    flagBlock += d.define;
    log.writeDebugInfo("%s", d.logLine);
  }
  flagBlock += "// ---------------\r\n";
  _vertexText += flagBlock + vertex->expandedCode();
  _fragmentText += flagBlock + fragment->expandedCode();

  // The old program must go before the record is reset, since its id would be lost.
  if (combination.shaderObj != 0) {
    device.destroyShader(combination.shaderObj);
    combination.shaderObj = 0;
  }
  // A fresh record: no locations survive from an earlier program.
  const int32_t mask = combination.combMask;
  combination = ShaderCombination();
  // The reset cleared the mask, by which getCombination finds the entry.
  combination.combMask = mask;

  if (!Modules::renderer().createShaderComb(_name.c_str(), _vertexText.c_str(),
                                            _fragmentText.c_str(), combination)) {
    log.writeError("Shader resource '%s': Failed to compile shader.", _name.c_str());
    // Full lists of -1 keep the indexing by sampler and uniform valid without a program.
    combination.samplerLocs.assign(_samplers.size(), -1);
    combination.uniformLocs.assign(_uniforms.size(), -1);
    if (Modules::config().dumpFailedShaders) {
      const std::filesystem::path folder = veldrin::core::System::GetInstance().GetTempDirectory();
      WriteFile(folder / "vertex_shader.log", _vertexText);
      WriteFile(folder / "fragment_shader.log", _fragmentText);
    }
    device.setShader(0);
    return;
  }
  if (Modules::config().dumpCompiledShaders) dumpProgram(combination);
  // Sampler uniforms are set on the program in use, so it is bound first and unbound at the end.
  device.setShader(combination.shaderObj);
  for (const ShaderSampler& sampler : _samplers) {
    const int32_t location =
        device.getShaderSamplerLoc(combination.shaderObj, sampler.name.c_str());
    // Pushed even when it is -1, so that entry i keeps belonging to _samplers[i].
    combination.samplerLocs.push_back(location);
    if (location >= 0) device.setShaderSampler(location, sampler.textureUnit);
  }
  for (const ShaderUniform& uniform : _uniforms)
    combination.uniformLocs.push_back(
        device.getShaderConstLoc(combination.shaderObj, uniform.name.c_str()));
  device.setShader(0);
}

void ShaderResource::dumpProgram(const ShaderCombination& combination) {
  std::string name = _name;
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '\\', '_');
  // The mask keeps the dumps of one shader apart: "a/b.shader" with mask 3 becomes "a_b.shader_3".
  name += "_" + std::to_string(combination.combMask);
  // One plain file in the data folder, whatever the resource is called.
  if (name.size() > 255 || !veldrin::core::IsPathComponent(name)) {
    Modules::log().writeWarning("Shader resource '%s': no program dump under this name",
                                _name.c_str());
    return;
  }
  std::vector<char> binary(kDumpBufferSize);
  const int32_t length = Modules::renderDevice().getShaderBinary(combination.shaderObj,
                                                                 binary.data(), kDumpBufferSize);
  std::string text;
  for (int32_t i = 0; i < length; ++i) {
    const char c = binary[size_t(i)];
    // Keeps printable ASCII from the program binary. Bytes over 127 fail one of the tests whether
    // char is signed or not. Line breaks are dropped too, so one is put after each semicolon.
    if (c < 0x20 || c > 0x7E) continue;
    text += c;
    if (c == ';') text += "\r\n";
  }
  WriteFile(veldrin::core::System::GetInstance().GetTempDirectory() / name, text);
}

void ShaderResource::compileAllCombinations() {
  CodeResource* vertex = vertexCode();
  CodeResource* fragment = fragmentCode();
  if (!vertex || !fragment || _compiled) return;
  // Returns with _compiled still false, so a later call can try again once the code is complete.
  if (!vertex->isComplete() || !fragment->isComplete()) return;
  // Combinations already made by getCombination are compiled again; with none in the list, this
  // just sets _compiled.
  for (ShaderCombination& combination : _combinations) compileCombination(combination);
  _compiled = true;
}

// The element queries answer for samplers and uniforms here and hand everything else to Resource.
int32_t ShaderResource::getElemCount(int32_t elem) {
  if (elem == ShaderElems::SamplerElem) return int32_t(_samplers.size());
  if (elem == ShaderElems::UniformElem) return int32_t(_uniforms.size());
  return Resource::getElemCount(elem);
}

int32_t ShaderResource::getElemParamI(int32_t elem, int32_t elemIdx, int32_t param) {
  // The sign test comes before the cast, which would turn -1 into a huge index; bad indices go to
  // the base class too.
  if (elem == ShaderElems::UniformElem && param == ShaderElems::UnifSizeI && elemIdx >= 0 &&
      size_t(elemIdx) < _uniforms.size())
    return _uniforms[size_t(elemIdx)].size;
  return Resource::getElemParamI(elem, elemIdx, param);
}

float ShaderResource::getElemParamF(int32_t elem, int32_t elemIdx, int32_t param, int32_t compIdx) {
  if (elem == ShaderElems::UniformElem && param == ShaderElems::UnifDefValueF4 && elemIdx >= 0 &&
      size_t(elemIdx) < _uniforms.size() && compIdx >= 0 && compIdx <= 3)
    return _uniforms[size_t(elemIdx)].defaultValues[compIdx];
  return Resource::getElemParamF(elem, elemIdx, param, compIdx);
}

void ShaderResource::setElemParamF(int32_t elem, int32_t elemIdx, int32_t param, int32_t compIdx,
                                   float value) {
  if (elem == ShaderElems::UniformElem && param == ShaderElems::UnifDefValueF4 && elemIdx >= 0 &&
      size_t(elemIdx) < _uniforms.size() && compIdx >= 0 && compIdx <= 3) {
    // Changes the stored default alone; no program is compiled or updated here.
    _uniforms[size_t(elemIdx)].defaultValues[compIdx] = value;
    return;
  }
  Resource::setElemParamF(elem, elemIdx, param, compIdx, value);
}

std::string ShaderResource::getElemParamStr(int32_t elem, int32_t elemIdx, int32_t param) {
  if (elem == ShaderElems::SamplerElem && param == ShaderElems::SampNameStr && elemIdx >= 0 &&
      size_t(elemIdx) < _samplers.size())
    return _samplers[size_t(elemIdx)].name;
  if (elem == ShaderElems::UniformElem && param == ShaderElems::UnifNameStr && elemIdx >= 0 &&
      size_t(elemIdx) < _uniforms.size())
    return _uniforms[size_t(elemIdx)].name;
  return Resource::getElemParamStr(elem, elemIdx, param);
}

}  // namespace Kiln3D
