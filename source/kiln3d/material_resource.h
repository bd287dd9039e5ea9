/*
 * Declares the material resource, its inputs and the element codes used to read and write its
 * samplers through the generic resource interface. Loading fills the private tables, most of them
 * keyed by render context name. The query methods call resolveLinks as needed, which is why they
 * are not const. Textures, shaders, states and linked materials are held through counted
 * references.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kiln3d/counted_resource_ref.h"
#include "kiln3d/material_sampler.h"
#include "kiln3d/resource.h"

namespace Kiln3D {

class ShaderResource;
class ShaderStateResource;

// One named material or shader input. The four floats start at zero, so an input without a default
// is all zeros; array data is kept apart from them.
struct MaterialInput {
  std::string name;
  float values[4] = {0, 0, 0, 0};
  std::vector<float> arrayValues;
};

namespace MaterialElems {
// Codes for the generic element-parameter methods: the first two choose the kind of element, the
// others a sampler's name, texture handle and time. Combinations the material does not handle go
// to the base class.
constexpr int32_t MaterialElem = 400;
constexpr int32_t SamplerElem = 401;
constexpr int32_t SampNameStr = 404;
constexpr int32_t SampTexResI = 405;
constexpr int32_t SampTimeF = 408;
}  // namespace MaterialElems

// How a surface is drawn in each render context: shader, state, inputs and
// samplers, from a JSON document; linked materials fill in what it lacks.
// Tables are key-ordered: which link wins, and the order of the context
// ids, must not depend on hashing.
class MaterialResource : public Resource {
 public:
  static constexpr int32_t kType = 4;

  MaterialResource(const std::string& name, int32_t flags);
  ~MaterialResource() override;

  static Resource* factoryFunc(const std::string& name, int32_t flags);

  Resource* clone() override;
  void initDefault() override;
  void release() override;
  // A JSON error (json::InvalidJson) leaves the material empty and goes on.
  bool load(const char* data, int32_t size) override;
  int32_t getElemCount(int32_t elem) override;
  int32_t getElemParamI(int32_t elem, int32_t elemIdx, int32_t param) override;
  void setElemParamI(int32_t elem, int32_t elemIdx, int32_t param, int32_t value) override;
  float getElemParamF(int32_t elem, int32_t elemIdx, int32_t param, int32_t compIdx) override;
  void setElemParamF(int32_t elem, int32_t elemIdx, int32_t param, int32_t compIdx,
                     float value) override;
  std::string getElemParamStr(int32_t elem, int32_t elemIdx, int32_t param) override;

  // Does its work once per load; further calls return at once.
  void resolveLinks();
  const std::vector<uint8_t>& getContextIds();
  const std::vector<MaterialSampler>& getSamplers();
  ShaderResource* getShader(const std::string& context);
  ShaderStateResource* getShaderState(const std::string& context);
  MaterialInput* findInput(const std::string& context, const std::string& shaderInputName);
  // Returns -1 if there is no such location.
  int32_t getUniformLocation(uint8_t contextId, const std::string& uniformName,
                             uint32_t combinationFlags);
  bool setUniform(const std::string& name, float a, float b, float c, float d);
  bool setUniformArray(const std::string& name, const float* values, int32_t count);

  bool setSampler(const std::string& samplerName, const std::string& mapName, int32_t frameCount,
                  float frameRate, int32_t loops);
  bool setSamplerJson(const std::string& description);
  void setSamplerTime(int32_t index, float time);

 private:
  using Inputs = std::map<std::string, MaterialInput>;

  // Always returns false, so parse can return its result directly.
  bool raiseError(const char* message, int line);
  bool parse(const std::string& text);

  // Linked materials by link key; a reference may be null and is then skipped when merging.
  std::map<std::string, CountedResourceRef<MaterialResource>> _links;
  // Link key, then the linked material's input name, then the name of the input here that feeds
  // it.
  std::map<std::string, std::map<std::string, std::string>> _linkInputBindings;
  std::vector<CountedResourceRef<ShaderResource>> _shaderRefs;
  std::vector<MaterialSampler> _samplers;
  Inputs _inputs;
  // Context, then shader input name, then the name of the material input bound to it.
  std::map<std::string, std::map<std::string, std::string>> _inputBindings;
  std::map<std::string, CountedResourceRef<ShaderResource>> _shaders;
  // Context, then shader input name, then the value used when no binding exists.
  std::map<std::string, Inputs> _shaderInputDefaults;
  std::map<std::string, CountedResourceRef<ShaderStateResource>> _shaderStates;
  // Filled together with _contextNames at the end of resolveLinks, so both are empty before it.
  std::vector<uint8_t> _contextIds;
  std::map<uint8_t, std::string> _contextNames;
  bool _linksResolved = false;
};

}  // namespace Kiln3D
