/*
 * Builds a material from JSON text and answers render-time questions about it by context name or
 * context id. Loading fills the tables and asks the resource manager for the textures, shaders,
 * states and linked materials it names. Merging of linked materials waits for the first context,
 * sampler, shader or input query, when resolveLinks copies in what this material lacks and then
 * works out the context ids. Setters and the element-parameter methods change the same sampler and
 * input tables, so later queries see their effect. Releasing empties the tables and clears the
 * merge flag, which lets the next load start over.
 */
#include "kiln3d/material_resource.h"

#include <algorithm>

#include "kiln3d/engine_config.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"
#include "kiln3d/renderer.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/shader_resource.h"
#include "kiln3d/shader_state_resource.h"
#include "kiln3d/texture_resource.h"
#include "lib/json/invalid_json.h"
#include "lib/json/node.h"

namespace Kiln3D {

namespace {

using veldrin::json::InvalidJson;
using veldrin::json::Node;

// Reads an optional member: an absent key gives the fallback, and a present one is converted with
// the same fallback passed along.
template <typename T>
T Member(const Node& node, const char* key, const T& fallback) {
  const Node* member = node.FindMember(key);
  return member ? member->As<T>(fallback) : fallback;
}

// The children of a list value; a value that cannot be walked is a JSON
// error, as the reader reports any other.
const Node& Walkable(const Node* node) {
  // Static because a reference to it is returned: an absent list then walks as zero children, so
  // callers need no null check.
  static const Node empty;
  if (!node) return empty;
  if (node->GetType() != veldrin::json::JSON_ARRAY && node->GetType() != veldrin::json::JSON_NODE)
    Node::ParseFailed("expected an array or an object");
  return *node;
}

// Numbers only; a fifth and later value is dropped.
void ReadDefault(const Node& values, float out[4]) {
  // Slots without a value keep what the caller put there, so [1, 2] over a fresh MaterialInput
  // gives 1, 2, 0, 0. The conversion runs before the index test, so values past the fourth are
  // still converted before being dropped.
  int i = 0;
  for (const Node& value : Walkable(&values)) {
    const float number = value.As<float>();
    if (i < 4) out[i++] = number;
  }
}

template <typename T>
T* Added(int32_t type, const std::string& name) {
  // An empty name is refused (and logged) by the resource manager: null.
  ResourceManager& resources = Modules::resMan();
  // Registers the name first and then looks it up by type and name. The type must be the one that
  // belongs to T, because the cast below is unchecked.
  resources.addResource(type, name, 0, false);
  return static_cast<T*>(resources.findResource(type, name));
}

}  // namespace

MaterialResource::MaterialResource(const std::string& name, int32_t flags)
    : Resource(kType, name, flags) {
  initDefault();
}

MaterialResource::~MaterialResource() { release(); }

Resource* MaterialResource::factoryFunc(const std::string& name, int32_t flags) {
  return new MaterialResource(name, flags);
}

// The copy constructor carries over all tables, including the merge flag and the context ids, so
// an already merged material is not merged again in its copy. Only the playback time restarts; the
// current texture and the remaining loops stay as they were.
Resource* MaterialResource::clone() {
  auto* copy = new MaterialResource(*this);
  for (MaterialSampler& sampler : copy->_samplers) sampler.time = 0;
  return copy;
}

// Resets just the merge flag and the shader references. The other tables are emptied by release,
// which is why the failure paths call both.
void MaterialResource::initDefault() {
  _linksResolved = false;
  _shaderRefs.clear();
}

void MaterialResource::release() {
  _shaderRefs.clear();
  _samplers.clear();
  _inputs.clear();
  _shaders.clear();
  _shaderInputDefaults.clear();
  _inputBindings.clear();
  _shaderStates.clear();
  _linkInputBindings.clear();
  _links.clear();
  // Must go back to false with the tables, or the links of a later load would never be merged.
  _linksResolved = false;
  _contextIds.clear();
  _contextNames.clear();
}

// Failure exit for parse: drops whatever was read so far, so no half-filled material remains, and
// returns false for the caller to pass on.
bool MaterialResource::raiseError(const char* message, int) {
  release();
  initDefault();
  Modules::log().writeError("Material resource '%s': %s", _name.c_str(), message);
  return false;
}

bool MaterialResource::load(const char* data, int32_t size) {
  if (!Resource::load(data, size)) return false;
  try {
    // The length is given explicitly, so the data needs no terminating zero.
    return parse(std::string(data, size_t(size)));
  } catch (const InvalidJson&) {
    // Loaded but empty, as every failed load; the caller still sees why.
    release();
    initDefault();
    throw;
  }
}

// Fills the tables section by section; a section that is absent is simply skipped. Errors leave in
// two ways: a missing sampler or input field returns false through raiseError, while malformed
// JSON throws and is cleaned up in load.
bool MaterialResource::parse(const std::string& text) {
  Node doc;
  std::string error;
  if (!Node::Parse(text, doc, error)) Node::ParseFailed(error);

  for (const Node& entry : Walkable(doc.FindMember("samplers"))) {
    if (!entry.FindMember("name")) return raiseError("Missing Sampler attribute 'name'", -1);
    if (!entry.FindMember("map")) return raiseError("Missing Sampler attribute 'map'", -1);
    // The flags must be complete before setTexture or setAnimation runs, since those pass
    // textureFlags on when they register each texture. Setting a flag afterwards would not reach
    // textures already requested.
    MaterialSampler sampler;
    sampler.name = Member<std::string>(entry, "name", "");
    if (!Modules::config().loadTextures) sampler.textureFlags |= ResourceFlags::NoQuery;
    if (!Member<bool>(entry, "allowCompression", true))
      sampler.textureFlags |= TextureResFlags::NoTexCompression;
    if (!Member<bool>(entry, "mipmaps", true))
      sampler.textureFlags |= TextureResFlags::NoTexMipmaps;
    if (Member<bool>(entry, "sRGB", false)) sampler.textureFlags |= TextureResFlags::TexSRGB;
    const std::string map = Member<std::string>(entry, "map", "");
    const int32_t frames = Member<int32_t>(entry, "numAnimationFrames", 0);
    // Only an exact 0 picks the still texture here. A negative count goes to setAnimation, which
    // falls back to a still texture itself.
    if (frames == 0)
      sampler.setTexture(map);
    else
      sampler.setAnimation(map, frames, Member<float>(entry, "frameRate", 24),
                           Member<int32_t>(entry, "numLoops", -1));
    _samplers.push_back(std::move(sampler));
  }

  for (const Node& entry : Walkable(doc.FindMember("inputs"))) {
    if (!entry.FindMember("name")) return raiseError("Missing input field 'name'", -1);
    MaterialInput input;
    input.name = Member<std::string>(entry, "name", "");
    if (const Node* values = entry.FindMember("default")) ReadDefault(*values, input.values);
    // With two inputs of the same name the later one replaces the earlier.
    _inputs[input.name] = input;
  }

  if (const Node* shaders = doc.FindMember("shaders")) {
    for (const Node& context : Walkable(shaders)) {
      // The member's key is the render context name, and it indexes the state, shader, binding and
      // default tables alike. Both state and shader get an entry even when the reference is null,
      // which keeps the two tables in step for resolveLinks.
      const std::string name = context.GetName();
      _shaderStates[name].reset(Added<ShaderStateResource>(
          ShaderStateResource::kType, Member<std::string>(context, "state", "")));
      CountedResourceRef<ShaderResource> shader(
          Added<ShaderResource>(ShaderResource::kType, Member<std::string>(context, "shader", "")));
      // Keeps a reference to each shader read, even if a repeated context name later replaces its
      // entry in _shaders.
      _shaderRefs.push_back(shader);
      _shaders[name] = shader;
      for (const Node& input : Walkable(context.FindMember("inputs"))) {
        const std::string inputName = Member<std::string>(input, "name", "");
        // An input may have both a binding and a default; both are stored, and findInput prefers
        // the binding.
        if (const Node* bind = input.FindMember("bind_to_material_input"))
          _inputBindings[name][inputName] = bind->As<std::string>("");
        if (const Node* values = input.FindMember("default")) {
          MaterialInput value;
          value.name = inputName;
          ReadDefault(*values, value.values);
          _shaderInputDefaults[name][inputName] = value;
        }
      }
    }
  }

  if (const Node* materials = doc.FindMember("materials")) {
    for (const Node& link : Walkable(materials)) {
      const std::string key = link.GetName();
      // Only the reference is stored here. The linked material's tables are read in resolveLinks,
      // so it need not be parsed yet at this point.
      _links[key].reset(Added<MaterialResource>(kType, Member<std::string>(link, "name", "")));
      for (const Node& input : Walkable(link.FindMember("inputs")))
        _linkInputBindings[key][Member<std::string>(input, "name", "")] =
            Member<std::string>(input, "bind_to_material_input", "");
    }
  }
  return true;
}

// Merges each linked material once, in key order. What this material or an earlier link already
// supplies is kept, so for a context found in links "a" and "b" the one from "a" is used.
void MaterialResource::resolveLinks() {
  if (_linksResolved) return;
  // Set before the recursion, so materials that link to each other, or to themselves, come back
  // here and return instead of recursing without end.
  _linksResolved = true;
  for (auto& [key, linked] : _links) {
    if (!linked) continue;
    // The linked material merges its own links first, so what it inherited is passed on as well.
    linked->resolveLinks();
    for (const MaterialSampler& sampler : linked->_samplers) {
      const bool own =
          std::any_of(_samplers.begin(), _samplers.end(),
                      [&](const MaterialSampler& s) { return s.name == sampler.name; });
      if (!own) _samplers.push_back(sampler);
    }
    for (const auto& [context, state] : linked->_shaderStates) {
      // The presence of the key decides, not the reference: a context declared here with a null
      // state still blocks the linked one.
      if (_shaderStates.count(context)) continue;
      _shaderStates[context] = state;
      const auto shader = linked->_shaders.find(context);
      // State and shader are taken from the same material. A missing shader is entered as a null
      // reference, so the context still receives an id below.
      _shaders[context] =
          shader == linked->_shaders.end() ? CountedResourceRef<ShaderResource>() : shader->second;
      const auto defaults = linked->_shaderInputDefaults.find(context);
      if (defaults != linked->_shaderInputDefaults.end())
        for (const auto& [input, value] : defaults->second)
          _shaderInputDefaults[context][input] = value;
    }
    // Redirects linked shader inputs to this material's own inputs. If the linked material binds
    // shader input "tint" to its input "color", and the link maps "color" to "base", then "tint"
    // is bound to "base" here.
    const auto bindings = _linkInputBindings.find(key);
    if (bindings == _linkInputBindings.end()) continue;
    for (const auto& [linkedInput, ownInput] : bindings->second)
      for (const auto& [context, inputs] : linked->_inputBindings)
        for (const auto& [shaderInput, materialInput] : inputs)
          if (materialInput == linkedInput) _inputBindings[context][shaderInput] = ownInput;
  }
  // Runs last because the merge may have added contexts. Ids follow the order of the context
  // names, and the reverse table lets getUniformLocation get from an id back to a name.
  Renderer& renderer = Modules::renderer();
  for (const auto& [context, shader] : _shaders) {
    const auto id = static_cast<uint8_t>(renderer.getRenderContextId(context));
    _contextIds.push_back(id);
    _contextNames[id] = context;
  }
}

// The reference points at the member itself, so its contents change when the material is released
// or loaded again.
const std::vector<uint8_t>& MaterialResource::getContextIds() {
  resolveLinks();
  return _contextIds;
}

const std::vector<MaterialSampler>& MaterialResource::getSamplers() {
  resolveLinks();
  return _samplers;
}

// Null means either that the context is unknown or that its shader could not be found.
ShaderResource* MaterialResource::getShader(const std::string& context) {
  resolveLinks();
  const auto found = _shaders.find(context);
  return found == _shaders.end() ? nullptr : found->second.get();
}

ShaderStateResource* MaterialResource::getShaderState(const std::string& context) {
  resolveLinks();
  const auto found = _shaderStates.find(context);
  return found == _shaderStates.end() ? nullptr : found->second.get();
}

// Looks for a value in two places: the material input bound to this shader input, then the shader
// input's own default. The pointer leads into a map entry, which stays in place while other
// entries are added but is gone after release.
MaterialInput* MaterialResource::findInput(const std::string& context,
                                           const std::string& shaderInputName) {
  resolveLinks();
  const auto bindings = _inputBindings.find(context);
  if (bindings != _inputBindings.end()) {
    const auto bound = bindings->second.find(shaderInputName);
    if (bound != bindings->second.end()) {
      // Creates the input, with four zeros, when the binding names one that was never declared.
      // From then on setUniform can find it under that name.
      MaterialInput& input = _inputs[bound->second];
      if (input.name.empty()) input.name = bound->second;
      return &input;
    }
  }
  const auto defaults = _shaderInputDefaults.find(context);
  if (defaults != _shaderInputDefaults.end()) {
    const auto value = defaults->second.find(shaderInputName);
    if (value != defaults->second.end()) return &value->second;
  }
  return nullptr;
}

// Gives -1 for an unknown context, a null shader or a uniform that the chosen combination lacks.
// The id table is filled by resolveLinks, so ids should come from getContextIds, which runs it.
int32_t MaterialResource::getUniformLocation(uint8_t contextId, const std::string& uniformName,
                                             uint32_t combinationFlags) {
  const auto name = _contextNames.find(contextId);
  if (name == _contextNames.end()) return -1;
  uint32_t flags = combinationFlags;
  // Added to the caller's flags, so the engine setting applies whatever combination was asked for.
  if (!Modules::config().enableShadows) flags |= CombinationFlags::DisableShadows;
  ShaderResource* shader = getShader(name->second);
  if (!shader) return -1;
  const ShaderCombination& combination = shader->getCombination(flags);
  const auto found =
      combination.uniformLocsById.find(Modules::renderer().getUniformId(uniformName));
  return found == combination.uniformLocsById.end() ? -1 : found->second;
}

// Changes an existing input only; an unknown name returns false and creates nothing. The write
// goes into the same entry that findInput hands out.
bool MaterialResource::setUniform(const std::string& name, float a, float b, float c, float d) {
  const auto found = _inputs.find(name);
  if (found == _inputs.end()) return false;
  float* values = found->second.values;
  values[0] = a, values[1] = b, values[2] = c, values[3] = d;
  return true;
}

bool MaterialResource::setUniformArray(const std::string& name, const float* values,
                                       int32_t count) {
  const auto found = _inputs.find(name);
  if (found == _inputs.end()) return false;
  // Replaces the whole array and leaves the four plain values alone. A negative count is treated
  // as 0 and empties it.
  found->second.arrayValues.assign(values, values + std::max(count, 0));
  return true;
}

bool MaterialResource::setSampler(const std::string& samplerName, const std::string& mapName,
                                  int32_t frameCount, float frameRate, int32_t loops) {
  // Works on the samplers present now, so those of linked materials are reached only after
  // resolveLinks has copied them in. The loop does not stop at the first match: samplers sharing
  // the name all change, and the result is true even if none matched.
  for (MaterialSampler& sampler : _samplers) {
    if (sampler.name != samplerName) continue;
    if (frameCount != 0)
      sampler.setAnimation(mapName, frameCount, frameRate, loops);
    else
      sampler.setTexture(mapName);
  }
  return true;
}

bool MaterialResource::setSamplerJson(const std::string& description) {
  Node doc;
  std::string error;
  // Throws before any sampler is touched, so malformed text leaves the material as it was.
  if (!Node::Parse(description, doc, error)) Node::ParseFailed(error);
  const std::string name = Member<std::string>(doc, "name", "");
  const int32_t frameCount = Member<int32_t>(doc, "numAnimationFrames", 0);
  const std::string map = Member<std::string>(doc, "map", "");
  for (MaterialSampler& sampler : _samplers) {
    if (sampler.name != name) continue;
    if (frameCount == 0) {
      sampler.setTexture(map);
      continue;
    }
    const float frameRate = Member<float>(doc, "frameRate", 24);
    const int32_t loops = Member<int32_t>(doc, "numLoops", -1);
    // A map name takes precedence and yields numbered frames. Without one the names come from
    // "animation_frames", and the length of that list, not numAnimationFrames, sets how many
    // frames there are.
    if (!map.empty()) {
      sampler.setAnimation(map, frameCount, frameRate, loops);
    } else {
      const Node* frames = doc.FindMember("animation_frames");
      sampler.setAnimationFrames(frames ? *frames : Node(), frameRate, loops);
    }
  }
  return true;
}

void MaterialResource::setSamplerTime(int32_t index, float time) {
  if (index < 0 || size_t(index) >= _samplers.size()) return;
  _samplers[size_t(index)].setTime(time);
}

int32_t MaterialResource::getElemCount(int32_t elem) {
  if (elem == MaterialElems::MaterialElem) return 1;
  if (elem == MaterialElems::SamplerElem) return int32_t(_samplers.size());
  return Resource::getElemCount(elem);
}

int32_t MaterialResource::getElemParamI(int32_t elem, int32_t elemIdx, int32_t param) {
  if (elem == MaterialElems::SamplerElem && param == MaterialElems::SampTexResI && elemIdx >= 0 &&
      size_t(elemIdx) < _samplers.size()) {
    // Handle 0 stands for a sampler without a texture.
    const Resource* texture = _samplers[size_t(elemIdx)].texture.get();
    return texture ? int32_t(texture->getHandle()) : 0;
  }
  return Resource::getElemParamI(elem, elemIdx, param);
}

void MaterialResource::setElemParamI(int32_t elem, int32_t elemIdx, int32_t param, int32_t value) {
  if (elem == MaterialElems::SamplerElem && param == MaterialElems::SampTexResI && elemIdx >= 0 &&
      size_t(elemIdx) < _samplers.size()) {
    Resource* texture = Modules::resMan().resolveResHandle(uint32_t(value));
    // Checks the type as well as the handle, so a shader's handle, for example, is refused and the
    // previous texture stays.
    if (!texture || texture->getType() != TextureResource::kType) {
      Modules::setError("Invalid handle in k3dSetResParamI for K3DMatRes::SampTexResI", nullptr);
      return;
    }
    // Replaces the current texture only. If the sampler has frames, the next setTime picks one of
    // them again.
    _samplers[size_t(elemIdx)].texture.reset(texture);
    return;
  }
  Resource::setElemParamI(elem, elemIdx, param, value);
}

// Returns the wrapped time, not the one passed in: with 4 frames at 2 per second, setting 5 reads
// back as 1.
float MaterialResource::getElemParamF(int32_t elem, int32_t elemIdx, int32_t param,
                                      int32_t compIdx) {
  if (elem == MaterialElems::SamplerElem && param == MaterialElems::SampTimeF && elemIdx >= 0 &&
      size_t(elemIdx) < _samplers.size())
    return _samplers[size_t(elemIdx)].time;
  return Resource::getElemParamF(elem, elemIdx, param, compIdx);
}

void MaterialResource::setElemParamF(int32_t elem, int32_t elemIdx, int32_t param, int32_t compIdx,
                                     float value) {
  if (elem == MaterialElems::SamplerElem && param == MaterialElems::SampTimeF) {
    // The index is checked in setSamplerTime, so a bad one is ignored here and does not reach the
    // base class.
    setSamplerTime(elemIdx, value);
    return;
  }
  Resource::setElemParamF(elem, elemIdx, param, compIdx, value);
}

std::string MaterialResource::getElemParamStr(int32_t elem, int32_t elemIdx, int32_t param) {
  if (elem == MaterialElems::SamplerElem && param == MaterialElems::SampNameStr && elemIdx >= 0 &&
      size_t(elemIdx) < _samplers.size())
    return _samplers[size_t(elemIdx)].name;
  return Resource::getElemParamStr(elem, elemIdx, param);
}

}  // namespace Kiln3D
