// The renderer's material installs, uniform commits and view matrices.
#include <cstring>

#include "core/log.h"
#include "core/timeline_counter_guard.h"
#include "kiln3d/assert_files.h"
#include "kiln3d/camera_node.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/renderer.h"
#include "kiln3d/shader_resource.h"
#include "kiln3d/shader_state_resource.h"
#include "kiln3d/stat_manager.h"
#include "kiln3d/texture_formats.h"
#include "kiln3d/texture_resource.h"

namespace Kiln3D {

namespace {

// setShaderConst types.
constexpr int32_t kFloat1 = 0;
constexpr int32_t kFloat2 = 1;
constexpr int32_t kFloat3 = 2;
constexpr int32_t kFloat4 = 3;
constexpr int32_t kMatrix = 4;

// Modes 0, 1 and 2 cull back faces, front faces and nothing. Any other value leaves the current
// setting alone.
void applyCull(int32_t mode) {
  switch (mode) {
    case 0:
      gl::glEnable(GL_CULL_FACE);
      gl::glCullFace(GL_BACK);
      break;
    case 1:
      gl::glEnable(GL_CULL_FACE);
      gl::glCullFace(GL_FRONT);
      break;
    case 2:
      gl::glDisable(GL_CULL_FACE);
      break;
    default:
      break;
  }
}

// Operation and function are checked separately, so an unknown value in one does not stop the
// other from being applied.
void applyStencil(int32_t op, int32_t func, int32_t ref) {
  struct Op {
    GLenum fail, depthFail, pass;
  };
  // Each row holds what happens when the stencil test fails, when the depth test fails, and when
  // both pass. Rows 0 and 6 are alike, but 6 leaves the test enabled.
  static const Op kOps[] = {{GL_KEEP, GL_KEEP, GL_KEEP}, {GL_KEEP, GL_DECR, GL_DECR},
                            {GL_KEEP, GL_INCR, GL_INCR}, {GL_KEEP, GL_KEEP, GL_INCR},
                            {GL_KEEP, GL_KEEP, GL_DECR}, {GL_REPLACE, GL_REPLACE, GL_REPLACE},
                            {GL_KEEP, GL_KEEP, GL_KEEP}};
  if (op >= 0 && op <= 6) {
    if (op == 0)
      gl::glDisable(GL_STENCIL_TEST);
    else
      gl::glEnable(GL_STENCIL_TEST);
    gl::glStencilOp(kOps[op].fail, kOps[op].depthFail, kOps[op].pass);
  }
  static const GLenum kFuncs[] = {GL_ALWAYS,  GL_EQUAL,  GL_LESS,    GL_LEQUAL,
                                  GL_GREATER, GL_GEQUAL, GL_NOTEQUAL};
  if (func < 0 || func > 6) return;
  gl::glStencilFunc(kFuncs[func], ref, 0xFFFFFFFFu);
  // This decides last and overrides the switch above: operation 0 with function 1 is first
  // disabled, then enabled here, since an equality test matters even if nothing is written. Only
  // the pair 0 and 0 turns the test off.
  if (func != 0 || op != 0)
    gl::glEnable(GL_STENCIL_TEST);
  else
    gl::glDisable(GL_STENCIL_TEST);
}

// The mode indexes the table. Mode 0 returns before the lookup, and its row keeps the others in
// position. Mode 1 is ordinary alpha blending, 3 adds, 5 multiplies, 6 subtracts the source from
// the destination, and 8 suits colour already multiplied by alpha. Unknown modes change nothing.
void applyBlend(int32_t mode) {
  struct Blend {
    GLenum equation, source, destination;
  };
  static const Blend kModes[] = {{GL_FUNC_ADD, GL_ONE, GL_ZERO},
                                 {GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
                                 {GL_FUNC_ADD, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA},
                                 {GL_FUNC_ADD, GL_ONE, GL_ONE},
                                 {GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE},
                                 {GL_FUNC_ADD, GL_DST_COLOR, GL_ZERO},
                                 {GL_FUNC_REVERSE_SUBTRACT, GL_ONE, GL_ONE},
                                 {GL_FUNC_ADD, GL_ONE_MINUS_DST_ALPHA, GL_DST_ALPHA},
                                 {GL_FUNC_ADD, GL_ONE, GL_ONE_MINUS_SRC_ALPHA}};
  if (mode < 0 || mode > 8) return;
  if (mode == 0) {
    gl::glDisable(GL_BLEND);
    return;
  }
  gl::glEnable(GL_BLEND);
  gl::glBlendEquation(kModes[mode].equation);
  gl::glBlendFunc(kModes[mode].source, kModes[mode].destination);
}

// Zero marks an unknown value. It is no valid comparison constant, so the caller can test for it
// and keep the function in force.
GLenum depthFunc(int32_t func) {
  static const GLenum kFuncs[] = {GL_ALWAYS, GL_EQUAL, GL_LESS, GL_LEQUAL, GL_GREATER, GL_GEQUAL};
  return func >= 0 && func <= 5 ? kFuncs[func] : 0;
}

// Reduces a requested sampler state to what the configuration and device allow: trilinear
// filtering goes when it is switched off, and an anisotropy field above maxAnisoMask is replaced
// by that limit. The other bits pass through unchanged.
uint32_t effectiveSamplerState(uint32_t state, uint32_t maxAnisoMask) {
  if ((state & SamplerState::Trilinear) && !Modules::config().trilinearFiltering)
    state &= ~SamplerState::Trilinear;
  if ((state & SamplerState::AnisoMask) > maxAnisoMask)
    state = (state & ~SamplerState::AnisoMask) | (maxAnisoMask & SamplerState::AnisoMask);
  return state;
}

}  // namespace

// Installs a material for a context, or with null returns to plain defaults: no shader, no
// blending, depth tested and written. It returns true only if a material is now ready to draw
// with, so null gives false as well. After a failed install the previous shader and material are
// still in place, so callers must check the result before drawing.
bool Renderer::setMaterial(MaterialResource* material, const std::string& shaderContext) {
  if (!material) {
    _curMaterial = nullptr;
    _curContextId = -1;
    if (_curShader) {
      _device.setShader(0);
      _curShader = nullptr;
    }
    gl::glDisable(GL_BLEND);
    gl::glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    gl::glEnable(GL_DEPTH_TEST);
    gl::glDepthFunc(GL_LEQUAL);
    gl::glDepthMask(GL_TRUE);
    return false;
  }
  LOG(kiln.material, 5) << "installing material " << material->getName() << " in setMaterial.";
  if (setMaterialRec(material, shaderContext)) return true;
  LOG(kiln.material, 5) << "nothing worked!  failed to install material";
  return false;
}

void Renderer::applyShaderState(const ShaderStateResource& state) {
  // Bits 1, 2, 4 and 8 stand for red, green, blue and alpha; a mask of 7 writes colour but leaves
  // alpha alone.
  const uint32_t mask = state.getColorWriteMask();
  gl::glColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
  gl::glDepthMask(state.getDepthWrite() ? GL_TRUE : GL_FALSE);
  if (state.getPolyOffsetEnabled())
    _device.setPolygonOffset(state.getPolyOffsetX(), state.getPolyOffsetY());
  // In wireframe mode the material has no say over culling, and the current setting stays.
  if (!Modules::config().wireframeMode) applyCull(state.getCullMode());
  applyStencil(state.getStencilOp(), state.getStencilFunc(), state.getStencilRef());
  applyBlend(state.getBlendMode());
  if (state.getDepthTest()) {
    gl::glEnable(GL_DEPTH_TEST);
    // An unknown function gives zero here and keeps the one already set.
    if (const GLenum func = depthFunc(state.getDepthFunc())) gl::glDepthFunc(func);
  } else {
    gl::glDisable(GL_DEPTH_TEST);
  }
  // Coverage from alpha has an effect only with several samples per pixel, so it also depends on
  // the configured sample count.
  if (state.getAlphaToCoverage() && Modules::config().sampleCount > 0)
    gl::glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
  else
    gl::glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
}

// Does the actual install: it picks the shader and state for the context, binds the shader,
// applies the state, and then fills in samplers and uniforms. The checks that can fail come before
// the first change to the device, so returning false leaves the earlier install whole.
bool Renderer::setMaterialRec(MaterialResource* material, const std::string& shaderContext) {
  veldrin::perfmon::TimelineCounterGuard timed("setMaterialRec");
  if (!material) {
    LOG(kiln.material, 7) << "ignoring null MaterialResource in setMaterialRec";
    return false;
  }
  ShaderResource* shader = material->getShader(shaderContext);
  if (!shader) {
    LOG(kiln.material, 7) << material->getName() << " has no suitable shader in setMaterialRec.";
    return false;
  }
  // A context without a state would leave the previous material's states in
  // force: it fails like a missing shader.
  ShaderStateResource* state = material->getShaderState(shaderContext);
  if (!state) {
    LOG(kiln.material, 7) << material->getName() << " has no shader state for " << shaderContext
                          << " in setMaterialRec.";
    return false;
  }
  ShaderCombination& combination = shader->getCombination(Modules::config().shaderFlags);
  // Rebinding the same combination is avoided. The shader must be current before the uniforms
  // below, since they are written to the bound program.
  if (&combination != _curShader) {
    _device.setShader(combination.shaderObj);
    _curShader = &combination;
  }
  applyShaderState(*state);

  const std::vector<ShaderSampler>& samplers = shader->samplers();
  const std::vector<MaterialSampler>& materialSamplers = material->getSamplers();
  // Sampler i and location i belong together, though they come from two lists; the shorter one
  // sets the limit.
  const size_t samplerCount = std::min(samplers.size(), combination.samplerLocs.size());
  for (size_t i = 0; i < samplerCount; ++i) {
    if (combination.samplerLocs[i] < 0) continue;
    const ShaderSampler& sampler = samplers[i];
    if (sampler.textureUnit < 0) continue;
    const auto unit = static_cast<uint32_t>(sampler.textureUnit);
    // The shader's default stands unless the material has a texture of the same name that is
    // already loaded, so an object can be drawn before its own texture arrives.
    Resource* texture = sampler.defaultTexture.get();
    for (const MaterialSampler& entry : materialSamplers) {
      Resource* candidate = entry.texture.get();
      if (entry.name == sampler.name && candidate && candidate->isLoaded()) {
        texture = candidate;
        break;
      }
    }
    const auto state16 =
        static_cast<uint16_t>(effectiveSamplerState(sampler.samplerState, _maxAnisoMask));
    if (auto* tex = static_cast<TextureResource*>(texture)) {
      if (static_cast<int32_t>(tex->getTexType()) != sampler.textureType) break;
      if (tex->getTexType() == GL_TEXTURE_2D && tex->getRenderTarget() != 0) {
        // A render target is never sampled while it is drawn into.
        if (tex->getRenderTarget() == _device.currentRenderBuffer())
          _device.setTexture(unit, TextureResource::defaultTex2D(), 0);
        else
          _device.setTexture(unit, _device.getRenderBufferTex(tex->getRenderTarget(), 0), state16);
      } else {
        _device.setTexture(unit, tex->getTexObject(), state16);
      }
    }
    // These come after the material's texture and write to the same unit, so a pipeline binding
    // with the sampler's name wins. The first match is used.
    for (const PipeSamplerBinding& binding : _pipeSamplerBindings) {
      if (sampler.name != binding.sampler) continue;
      _device.setTexture(unit,
                         _device.getRenderBufferTex(static_cast<uint32_t>(binding.rbObj),
                                                    static_cast<uint32_t>(binding.bufIndex)),
                         state16);
      break;
    }
  }

  const std::vector<ShaderUniform>& uniforms = shader->uniforms();
  const size_t uniformCount = std::min(uniforms.size(), combination.uniformLocs.size());
  for (size_t j = 0; j < uniformCount; ++j) {
    const int32_t location = combination.uniformLocs[j];
    if (location < 0) continue;
    const ShaderUniform& uniform = uniforms[j];
    // Only single floats and groups of four are supported; other sizes are passed over.
    if (uniform.size != 1 && uniform.size != 4) continue;
    const MaterialInput* input = material->findInput(shaderContext, uniform.name);
    const float* values = input ? input->values : uniform.defaultValues;
    // Four floats are all the inline values hold: more only from an array.
    const bool fitsInline = size_t{uniform.size} * uniform.arraySize <= 4;
    // A size of 1 with 4 elements fits and sends all 4. A size of 1 with 8 elements does not, so
    // just one is sent and nothing is read past the inline values.
    int32_t count = fitsInline ? uniform.arraySize : 1;
    if (uniform.arraySize > 1 && input && input->arrayValues.size() >= uniform.size) {
      values = input->arrayValues.data();
      // Whole elements only, and no more than the shader declares: 24 floats of size 4 for an
      // array of 10 give 6 elements, and the rest keep their values.
      count = static_cast<int32_t>(
          std::min<size_t>(uniform.arraySize, input->arrayValues.size() / uniform.size));
    }
    _device.setShaderConst(location, uniform.size == 1 ? kFloat1 : kFloat4, values, count);
  }

  // Recorded once everything has been applied, so these fields describe a material that is really
  // installed.
  _curMaterial = material;
  _curContextId = getRenderContextId(shaderContext);
  Modules::stats().incStat(103, 1.0f);
  return true;
}

// Switches the shader alone: material, context and render states stay as they are. Null unbinds
// the current program.
void Renderer::setShaderComb(ShaderCombination* combination) {
  if (combination == _curShader) return;
  _device.setShader(combination ? combination->shaderObj : 0);
  _curShader = combination;
}

// Uploads the values that shaders share, at most once per shader for each value of
// _curShaderUpdateStamp. Call it with a shader bound, after setupViewMatrices. A change of
// viewport or time alone does not reach a shader that already carries the current stamp.
void Renderer::commitGeneralUniforms() {
  KILN3D_ASSERT(_curShader != 0x0, kRendererFile);
  if (!_curShader) return;
  // The named globals have a stamp of their own and may be out of date when the rest is not, so
  // they go before the early return.
  commitGlobalUniforms();
  ShaderCombination& s = *_curShader;
  if (s.lastUpdateStamp == _curShaderUpdateStamp) return;
  // A location of -1 means that the shader does not use the uniform.
  auto set = [&](int32_t location, int32_t type, const float* values) {
    if (location != -1) _device.setShaderConst(location, type, values, 1);
  };
  const float fbW = static_cast<float>(_device.fbWidth());
  const float fbH = static_cast<float>(_device.fbHeight());
  // The reciprocals give shaders the size of one pixel; an empty framebuffer gives 0 instead of a
  // division by zero.
  const float frameBufSize[4] = {fbW, fbH, fbW != 0 ? 1.0f / fbW : 0.0f,
                                 fbH != 0 ? 1.0f / fbH : 0.0f};
  set(s.uni_frameBufSize, kFloat4, frameBufSize);
  set(s.uni_lodLevels, kFloat4, _lodLevels);
  const float vpSize[2] = {static_cast<float>(_device.viewportWidth()),
                           static_cast<float>(_device.viewportHeight())};
  set(s.uni_viewPortSize, kFloat2, vpSize);
  const float vpPos[2] = {static_cast<float>(_device.viewportX()),
                          static_cast<float>(_device.viewportY())};
  set(s.uni_viewPortPos, kFloat2, vpPos);
  if (_curCamera) {
    const float nearPlane = _curCamera->getParamF(CameraNodeParams::NearPlaneF, 0);
    // The top plane is given at the near distance, so their ratio is the tangent of half the
    // vertical angle: top 0.1 at near 0.1 gives 1, a view of 90 degrees.
    const float halfTanFoV = _curCamera->getParamF(CameraNodeParams::TopPlaneF, 0) / nearPlane;
    const float farPlane = _curCamera->getParamF(CameraNodeParams::FarPlaneF, 0);
    set(s.uni_halfTanFoV, kFloat1, &halfTanFoV);
    set(s.uni_nearPlane, kFloat1, &nearPlane);
    set(s.uni_farPlane, kFloat1, &farPlane);
  }
  set(s.uni_currentTime, kFloat1, &_currentTime);
  set(s.uni_viewMat, kMatrix, _viewMat.x);
  set(s.uni_viewMatInv, kMatrix, _viewMatInv.x);
  set(s.uni_projMat, kMatrix, _projMat.x);
  set(s.uni_viewProjMat, kMatrix, _viewProjMat.x);
  set(s.uni_viewProjMatInv, kMatrix, _viewProjMatInv.x);
  set(s.uni_viewerPos, kFloat3, &_viewMatInv.x[12]);
  // These follow the camera, while the matrices above follow setupViewMatrices. In a shadow pass
  // the two differ: uni_viewMat holds the light's view and uni_camViewMat still the camera's.
  if (_curCamera) {
    const Matrix4f& camView = _curCamera->getViewMat();
    const Matrix4f& camProj = _curCamera->getProjMat();
    const Matrix4f camViewProj = camProj * camView;
    set(s.uni_camProjMat, kMatrix, camProj.x);
    set(s.uni_camViewProjMat, kMatrix, camViewProj.x);
    // Tested here as well as in set(), so that the inverse is computed only for shaders that use
    // it.
    if (s.uni_camViewProjMatInv != -1)
      set(s.uni_camViewProjMatInv, kMatrix, camViewProj.inverted().x);
    set(s.uni_camViewMat, kMatrix, camView.x);
    if (s.uni_camViewMatInv != -1) set(s.uni_camViewMatInv, kMatrix, camView.inverted().x);
    const Vec3f& pos = _curCamera->getAbsPos();
    const float camPos[3] = {pos.x, pos.y, pos.z};
    set(s.uni_camViewerPos, kFloat3, camPos);
  }
  if (s.uni_projectorMat != -1) set(s.uni_projectorMat, kMatrix, _projectorMat.inverted().x);
  const float one = 1.0f;
  set(s.uni_modelScale, kFloat1, &one);
  s.lastUpdateStamp = _curShaderUpdateStamp;
}

// Sends the values stored by setGlobalUniform to the bound program, once per shader for each
// stamp. _curShader has to match that program; setShaderComb and setMaterialRec change the two
// together. Names the shader lacks are skipped.
void Renderer::commitGlobalUniforms() {
  if (!_curShader || _curShader->lastGlobalUpdateStamp == _globalUniformStamp) return;
  const uint32_t program = _device.getCurrentShader();
  auto set = [&](const std::string& name, int32_t type, const float* values, int32_t count) {
    const int32_t location = _device.getShaderConstLoc(program, name.c_str());
    if (location != -1) _device.setShaderConst(location, type, values, count);
  };
  if (program != 0) {
    for (const auto& [name, value] : _uniformFloats) set(name, kFloat1, &value, 1);
    for (const auto& [name, value] : _uniformFloat4s) set(name, kFloat4, value.data(), 1);
    for (const auto& [name, value] : _uniformFloat3s) set(name, kFloat3, value.data(), 1);
    for (const auto& [name, value] : _uniformMatrices) set(name, kMatrix, value.data(), 1);
    for (const auto& [name, value] : _uniformMatrixArrays) {
      // The array is a flat run of floats, 16 to a matrix, so 64 floats are 4 matrices.
      const auto count = static_cast<int32_t>(value.size() / 16);
      if (count > 0) set(name, kMatrix, value.data(), count);
    }
  }
  _curShader->lastGlobalUpdateStamp = _globalUniformStamp;
}

// Only stores a copy by name and type; commitGlobalUniforms uploads it later. Storing does not
// advance _globalUniformStamp, so a shader that has already committed under the current stamp sees
// the new value only after the stamp moves, as in setupViewMatrices. The data must hold 1, 3, 4 or
// 16 floats according to type; count matters for matrix arrays alone.
void Renderer::setGlobalUniform(const char* name, int32_t type, const float* data, int32_t count) {
  if (!name || !data) return;
  switch (type) {
    case GlobalUniformTypes::Float:
      _uniformFloats[name] = data[0];
      break;
    case GlobalUniformTypes::Float4:
      std::memcpy(_uniformFloat4s[name].data(), data, 4 * sizeof(float));
      break;
    case GlobalUniformTypes::Matrix:
      std::memcpy(_uniformMatrices[name].data(), data, 16 * sizeof(float));
      break;
    case GlobalUniformTypes::Float3:
      std::memcpy(_uniformFloat3s[name].data(), data, 3 * sizeof(float));
      break;
    case GlobalUniformTypes::MatrixArray:
      if (count <= 0) return;
      _uniformMatrixArrays[name].assign(data, data + size_t(count) * 16);
      break;
    default:
      break;
  }
}

void Renderer::setupViewMatrices(const Matrix4f& view, const Matrix4f& projection) {
  _viewMat = view;
  _viewMatInv = view.inverted();
  _projMat = projection;
  // The view is applied first and the projection second, so the order of the factors matters.
  _viewProjMat = projection * view;
  _viewProjMatInv = _viewProjMat.inverted();
  // Advancing both stamps makes each shader upload again at its next commit, including global
  // values stored since the last one.
  ++_curShaderUpdateStamp;
  ++_globalUniformStamp;
}

}  // namespace Kiln3D
