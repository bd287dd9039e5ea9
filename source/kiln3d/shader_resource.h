#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kiln3d/code_resource.h"
#include "kiln3d/counted_resource_ref.h"
#include "kiln3d/resource.h"
#include "kiln3d/shader_combination.h"

namespace Kiln3D {

class FxTokenizer;
class TextureResource;

struct ShaderSampler {
  std::string name;
  int32_t textureType = 0;
  CountedResourceRef<Resource> defaultTexture;
  int32_t textureUnit = -1;
  uint32_t samplerState = 0xAA1;  // trilinear, anisotropy 8, wrap
};

struct ShaderUniform {
  std::string name;
  float defaultValues[4] = {0, 0, 0, 0};
  uint8_t size = 1;
  uint8_t arraySize = 1;
};

namespace ShaderElems {
constexpr int32_t SamplerElem = 601;
constexpr int32_t UniformElem = 602;
constexpr int32_t SampNameStr = 604;
constexpr int32_t UnifNameStr = 605;
constexpr int32_t UnifSizeI = 606;
constexpr int32_t UnifDefValueF4 = 607;
}  // namespace ShaderElems

namespace CombinationFlags {
constexpr uint32_t DisableShadows = 1;
constexpr uint32_t DrawWithInstancing = 2;
constexpr uint32_t DrawSkinned = 4;
}  // namespace CombinationFlags

// One GLSL program from a shader file ([[FX]], [[VS]] and fragment
// sections), compiled lazily into one variant per combination flag word.
class ShaderResource : public Resource {
 public:
  static constexpr int32_t kType = 6;
  static constexpr int32_t kTextureUnits = 12;

  ShaderResource(const std::string& name, int32_t flags);
  ~ShaderResource() override;

  static Resource* factoryFunc(const std::string& name, int32_t flags);
  // Engine-wide texts put after each #version line; null leaves one empty.
  static void setPreambles(const char* vertexPreamble, const char* fragmentPreamble);

  void initDefault() override;
  void release() override;
  bool load(const char* data, int32_t size) override;
  int32_t getElemCount(int32_t elem) override;
  int32_t getElemParamI(int32_t elem, int32_t elemIdx, int32_t param) override;
  float getElemParamF(int32_t elem, int32_t elemIdx, int32_t param, int32_t compIdx) override;
  void setElemParamF(int32_t elem, int32_t elemIdx, int32_t param, int32_t compIdx,
                     float value) override;
  std::string getElemParamStr(int32_t elem, int32_t elemIdx, int32_t param) override;

  // Compiled when first asked for; the reference stays valid until release.
  // Without code, an uncompiled stand-in whose location lists match the
  // samplers and uniforms.
  ShaderCombination& getCombination(uint32_t flags);
  void compileCombination(ShaderCombination& combination);
  void compileAllCombinations();
  void clearCompiled() { _compiled = false; }

  CodeResource* vertexCode() const;
  CodeResource* fragmentCode() const;
  const std::vector<ShaderSampler>& samplers() const { return _samplers; }
  const std::vector<ShaderUniform>& uniforms() const { return _uniforms; }
  size_t combinationCount() const { return _combinations.size(); }

  // The texts of the last compile of any shader.
  static const std::string& lastVertexText() { return _vertexText; }
  static const std::string& lastFragmentText() { return _fragmentText; }

 private:
  bool raiseError(const std::string& message, int line);
  bool parseFXSection(std::string& fx);
  bool parseSampler(FxTokenizer& tok, int32_t textureType);
  void dumpProgram(const ShaderCombination& combination);

  std::deque<ShaderCombination> _combinations;
  ShaderCombination _standIn;
  int32_t _vertexCodeIndex = -1;
  int32_t _fragmentCodeIndex = -1;
  bool _compiled = false;
  std::vector<ShaderSampler> _samplers;
  std::vector<ShaderUniform> _uniforms;
  std::vector<std::unique_ptr<CodeResource>> _codeSections;

  // One pair of texts for the process, rebuilt by every compile: shaders
  // load and compile on one thread at a time.
  static std::string _vertexText;
  static std::string _fragmentText;
  static std::string _vertexPreamble;
  static std::string _fragmentPreamble;
};

}  // namespace Kiln3D
