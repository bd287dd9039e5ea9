// The renderer's views: pipeline commands, targets, clears, the debug view
// and the frame's end.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/log.h"
#include "core/timeline_counter_guard.h"
#include "kiln3d/assert_files.h"
#include "kiln3d/camera_node.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/modules.h"
#include "kiln3d/pipeline_resource.h"
#include "kiln3d/render_batcher.h"
#include "kiln3d/render_device.h"
#include "kiln3d/renderer.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/texture_formats.h"
#include "kiln3d/texture_resource.h"

namespace Kiln3D {

namespace {

// The anisotropy bits of a sampler state for the MaxAnisotropy option.
uint32_t anisoMaskFor(int32_t maxAnisotropy) {
  // Values between the steps round up: 3 gets 16 just as 4 does, and 5 gets 32 just as 8 does.
  // Anything above 8 shares the top bit, while 1, 0 or a negative value sets none.
  if (maxAnisotropy <= 1) return 0;
  if (maxAnisotropy == 2) return 8;
  if (maxAnisotropy <= 4) return 16;
  if (maxAnisotropy <= 8) return 32;
  return 64;
}

uint32_t outputRenderBuffer(const CameraNode& camera) {
  const auto* texture = dynamic_cast<const TextureResource*>(camera.getOutputTex());
  return texture ? texture->getRenderTarget() : 0;
}

// Clamping to the border on all three axes makes a lookup outside the map read the border value
// instead of repeating edge texels. With depth compare on, a sample gives the result of the
// comparison, not the stored depth.
constexpr uint16_t kShadowSamplerState = static_cast<uint16_t>(
    SamplerState::Bilinear | (SamplerState::AddrClampBorder << SamplerState::AddrUShift) |
    (SamplerState::AddrClampBorder << SamplerState::AddrVShift) |
    (SamplerState::AddrClampBorder << SamplerState::AddrWShift) | SamplerState::DepthCompare);

// Lets a command carry fewer parameters than its case reads: a missing one reads as a
// default-constructed parameter. That default is static because it is returned by reference and
// must outlive the call.
const PipelineCommandParam& param(const PipelineCommand& command, size_t i) {
  static const PipelineCommandParam kNone;
  return i < command.params.size() ? command.params[i] : kNone;
}

}  // namespace

// Draws one camera's view, through the pipeline's stages or as the debug view. The camera is
// stored first because runCommand and renderDebugView read it from the member; a null one is
// stored too, and then nothing is drawn.
void Renderer::render(CameraNode* camera, PipelineResource* pipeline) {
  veldrin::perfmon::TimelineCounterGuard scope("render scene");
  _curCamera = camera;
  _curPipeline = pipeline;
  if (!camera) return;
  SceneManager& scenes = Modules::sceneMan();
  const int32_t sceneId = SceneManager::sceneIdFor(camera->getHandle());
  if (Scene* scene = scenes.getScene(sceneId)) scene->updateNodes();
  DebugCapture& capture = _device.debugCapture();
  capture.setCurrentFrustum(camera->getFrustum());
  capture.captureFrustum(camera->getFrustum());
  const EngineConfig& config = Modules::config();
  _maxAnisoMask = anisoMaskFor(config.maxAnisotropy);
  _device.setViewport(camera->viewportX(), camera->viewportY(), camera->viewportWidth(),
                      camera->viewportHeight());
  if (config.debugViewMode || !pipeline) {
    renderDebugView();
    finishRendering();
    return;
  }
  const bool shadowsOn = config.getOption(13) == 1.0f;
  // Sets the output for stages that draw before any SwitchTarget command; without it they would
  // land in whatever buffer was bound last.
  _device.setOutputBufferIndex(camera->getOutputBufferIndex());
  _device.setRenderBuffer(outputRenderBuffer(*camera));
  for (const auto& stage : pipeline->stages()) {
    if (!stage->enabled) continue;
    veldrin::perfmon::TimelineCounterGuard stageScope(stage->profileLabel.c_str());
    LOG(kiln.renderer, 5) << "running pipeline stage " << stage->id;
    for (const PipelineCommand& command : stage->commands) runCommand(command, sceneId, shadowsOn);
  }
  finishRendering();
}

void Renderer::runCommand(const PipelineCommand& command, int32_t sceneId, bool shadowsOn) {
  namespace C = PipelineCommands;
  const auto& p = [&command](size_t i) -> const PipelineCommandParam& { return param(command, i); };
  switch (command.kind) {
    case C::SwitchTarget: {
      // Dropping the bindings keeps a buffer bound as input from carrying over to the new target,
      // which may be that same buffer.
      _pipeSamplerBindings.clear();
      const RenderTarget* target = p(0).target;
      _curRenderTarget = target;
      if (target && target->renderBuffer != 0) {
        _device.setOutputBufferIndex(_curCamera->getOutputBufferIndex());
        const RDIRenderBuffer& rb = _device.getRenderBuffer(target->renderBuffer);
        _device.setViewport(0, 0, static_cast<int32_t>(rb.width), static_cast<int32_t>(rb.height));
        _device.setRenderBuffer(target->renderBuffer);
      } else if (!target) {
        _device.setViewport(_curCamera->viewportX(), _curCamera->viewportY(),
                            _curCamera->viewportWidth(), _curCamera->viewportHeight());
        _device.setRenderBuffer(outputRenderBuffer(*_curCamera));
      }
      // A target whose buffer could not be made is not drawn into; its
      // stage's drawing goes where the last target was.
      break;
    }
    case C::BindBuffer: {
      _device.setTexture(12, _defShadowMap, kShadowSamplerState);
      const RenderTarget* target = p(0).target;
      // Without a target, the fourth parameter gives the render buffer id directly. An id of 0 is
      // skipped because bindPipeBuffer takes 0 as the order to drop all bindings.
      const uint32_t rb = target ? target->renderBuffer : static_cast<uint32_t>(p(3).i);
      if (rb != 0) bindPipeBuffer(rb, p(1).text, p(2).i);
      break;
    }
    case C::UnbindBuffers:
      bindPipeBuffer(0, "", 0);
      break;
    case C::ClearTarget:
      clear(p(0).b, p(1).b, p(2).b, p(3).b, p(4).b, p(5).f, p(6).f, p(7).f, p(8).f, p(9).i);
      break;
    case C::DrawGeometry:
      drawGeometry(sceneId, p(0).text, p(3).f, p(4).f, p(5).i, p(6).b, nullptr);
      break;
    case C::DrawOverlays:
      drawOverlays(p(0).text);
      break;
    case C::DrawQuad:
      drawFullscreenQuad(p(0).resource.get(), p(1).text);
      break;
    case C::DoForwardLightLoop:
      // The flag means no shadows, so the option can only add to it: a command's false still
      // becomes true when shadowsOn is false.
      drawLightGeometry(sceneId, p(0).text, p(1).b || !shadowsOn, p(4).i);
      break;
    case C::DoDeferredLightLoop:
      drawLightShapes(sceneId, p(0).b || !shadowsOn, p(1).resource.get());
      break;
    case C::SetUniform: {
      auto* material = dynamic_cast<MaterialResource*>(p(0).resource.get());
      if (material) material->setUniform(p(1).text, p(2).f, p(3).f, p(4).f, p(5).f);
      break;
    }
    case C::BuildMipmaps: {
      const RenderTarget* target = p(0).target;
      // The index picks one of the four colour slots, 0 to 3. Negatives are turned away before the
      // cast to unsigned, which would make a huge index of -1.
      if (!target || target->renderBuffer == 0 || p(1).i < 0 || p(1).i > 3) break;
      const uint32_t texture =
          _device.getRenderBufferTex(target->renderBuffer, static_cast<uint32_t>(p(1).i));
      if (texture == 0) break;
      gl::glActiveTexture(GL_TEXTURE15);
      gl::glEnable(GL_TEXTURE_2D);
      gl::glBindTexture(GL_TEXTURE_2D, _device.getTexture(texture).glObj);
      gl::glGenerateMipmapEXT(GL_TEXTURE_2D);
      gl::glBindTexture(GL_TEXTURE_2D, 0);
      gl::glDisable(GL_TEXTURE_2D);
      // Unit 15 no longer holds what the device's cache thinks.
      _device.resetStates();
      break;
    }
    case C::DrawSelected:
      drawSelected(sceneId, p(0).text);
      break;
    default:
      break;
  }
}

// Records which buffer a sampler name reads from. A name already listed is updated in place, so it
// keeps a single entry; buffer 0 empties the list, which is what UnbindBuffers relies on.
void Renderer::bindPipeBuffer(uint32_t renderBuffer, const std::string& sampler, int32_t bufIndex) {
  if (renderBuffer == 0) {
    _pipeSamplerBindings.clear();
    return;
  }
  for (PipeSamplerBinding& binding : _pipeSamplerBindings) {
    // The name is compared after cutting it to the length the array can hold, the same cut strncpy
    // makes below, so an overlong name still finds its own entry.
    if (sampler.compare(0, sizeof binding.sampler - 1, binding.sampler) != 0) continue;
    binding.rbObj = static_cast<int32_t>(renderBuffer);
    binding.bufIndex = bufIndex;
    return;
  }
  PipeSamplerBinding binding{};
  std::strncpy(binding.sampler, sampler.c_str(), sizeof binding.sampler - 1);
  binding.rbObj = static_cast<int32_t>(renderBuffer);
  binding.bufIndex = bufIndex;
  _pipeSamplerBindings.push_back(binding);
}

// Clears the chosen parts of the current buffer. A negative stencil value leaves the stencil
// alone. In a render buffer, parts without a texture are skipped; with none bound, only color0
// counts and the other three colour flags are ignored.
void Renderer::clear(bool depth, bool color0, bool color1, bool color2, bool color3, float red,
                     float green, float blue, float alpha, int32_t stencil) {
  gl::glDisable(GL_BLEND);
  // GL applies the depth write mask to clears too, so a mask left off by earlier drawing would
  // keep the old depth.
  gl::glDepthMask(GL_TRUE);
  uint32_t flags = 0;
  const uint32_t rbId = _device.currentRenderBuffer();
  const bool colors[4] = {color0, color1, color2, color3};
  if (rbId != 0) {
    const RDIRenderBuffer& rb = _device.getRenderBuffer(rbId);
    const bool hasDepth = rb.depthTex != 0;
    if (depth && hasDepth) flags |= ClearFlags::Depth;
    if (stencil >= 0 && hasDepth) flags |= ClearFlags::Stencil;
    GLenum buffers[4];
    GLsizei count = 0;
    // A colour clear hits every enabled draw buffer, so the list is narrowed to the chosen
    // attachments. With color0 and color2 set and both textures present, buffers holds attachments
    // 0 and 2 and count is 2; slots 1 and 3 keep their content.
    for (uint32_t n = 0; n < 4; ++n)
      if (colors[n] && rb.colTexs[n] != 0) buffers[count++] = GL_COLOR_ATTACHMENT0_EXT + n;
    if (count > 0) {
      flags |= ClearFlags::Color;
      gl::glDrawBuffers(count, buffers);
    }
  } else {
    if (color0) flags |= ClearFlags::Color;
    if (depth) flags |= ClearFlags::Depth;
    if (stencil >= 0) flags |= ClearFlags::Stencil;
  }
  const float color[4] = {red, green, blue, alpha};
  _device.clear(flags, color, 1.0f, stencil);
  // Puts back the full set of attachments, with GL_NONE in the empty slots, since the narrowed
  // list would otherwise stay in force for later draws into this buffer.
  if (rbId != 0) {
    const RDIRenderBuffer& rb = _device.getRenderBuffer(rbId);
    GLenum buffers[4];
    for (uint32_t n = 0; n < 4; ++n)
      buffers[n] = rb.colTexs[n] != 0 ? GL_COLOR_ATTACHMENT0_EXT + n : GL_NONE;
    gl::glDrawBuffers(4, buffers);
  }
}

// Both drawing paths of render end here. The array buffer is unbound because, while one is bound,
// GL reads vertex pointers as offsets into it, which would break later code that passes plain
// memory.
void Renderer::finishRendering() {
  _device.setRenderBuffer(0);
  setMaterial(nullptr, "");
  gl::glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
  _device.resetStates();
  gl::glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void Renderer::renderDebugView() {
  _device.setRenderBuffer(0);
  setMaterial(nullptr, "");
  gl::glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  _device.clear(ClearFlags::Color | ClearFlags::Depth, nullptr, 1.0f, 0);
  if (!_curCamera) return;
  setupViewMatrices(_curCamera->getViewMat(), _curCamera->getProjMat());
  gl::glDisable(GL_CULL_FACE);
  setShaderComb(&_defColorShader);
  commitGeneralUniforms();
  const Matrix4f identity;
  if (_defColorShader.uni_worldMat != -1)
    _device.setShaderConst(_defColorShader.uni_worldMat, 4, identity.x, 1);
  const float grey[4] = {0.4f, 0.4f, 0.4f, 1.0f};
  if (_defColShader_color != -1) _device.setShaderConst(_defColShader_color, 3, grey, 1);

  Scene* scene = Modules::sceneMan().getScene(0);
  if (scene) {
    const int32_t contextId = getRenderContextId("DEBUG_SHADOW_VIZ");
    const std::vector<int32_t> cells = scene->querySceneGrid(_curCamera->getFrustum(), 5, false);
    std::vector<int32_t> one(1);
    for (int32_t cell : cells) {
      // Cell 2 gets 0 and the other cells fall into 1 to 7: cell 9 gives 9 % 7 + 1 = 3 and cell 7
      // gives 1. The abs is needed because % keeps the sign; with it, cell -3 gives 4.
      const float gridId = cell == 2 ? 0.0f : static_cast<float>(std::abs(cell % 7) + 1);
      setGlobalUniform("gridId", GlobalUniformTypes::Float, &gridId, 1);
      setupViewMatrices(_curCamera->getViewMat(), _curCamera->getProjMat());
      one[0] = cell;
      drawRenderables(0, one, 0, "DEBUG_SHADOW_VIZ", contextId, 0);
    }
  }

  setShaderComb(&_defColorShader);
  commitGeneralUniforms();
  const float one = 1.0f;
  if (_defColorShader.uni_modelScale != -1)
    _device.setShaderConst(_defColorShader.uni_modelScale, 0, &one, 1);
  static const float kColours[4][4] = {{0, 0, 1, 1}, {1, 1, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  const DebugCapture& capture = _device.debugCapture();
  for (const auto* list : {&capture.frustums(), &capture.secondaryFrustums()}) {
    size_t colour = 0;
    for (const Frustum& frustum : *list) {
      if (_defColShader_color != -1)
        _device.setShaderConst(_defColShader_color, 3, kColours[colour++ % 4], 1);
      drawFrustum(frustum);
    }
  }
  const float magenta[4] = {1, 0, 1, 1};
  if (_defColShader_color != -1) _device.setShaderConst(_defColShader_color, 3, magenta, 1);
  for (const Polygon& polygon : capture.polygons()) drawPolygon(polygon.points);

  gl::glEnable(GL_CULL_FACE);
  gl::glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  // The blend adds to what is there: at alpha 0.25 each layer puts a quarter more red and green on
  // the pixel, so overlapping lights look brighter. Culling front faces leaves the far side of a
  // volume, which can still be seen with the camera inside it.
  gl::glEnable(GL_BLEND);
  gl::glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  gl::glCullFace(GL_FRONT);
  const float lightColour[4] = {1, 1, 0, 0.25f};
  if (_defColShader_color != -1) _device.setShaderConst(_defColShader_color, 3, lightColour, 1);
  drawLightVolumes();
  gl::glCullFace(GL_BACK);
  gl::glDisable(GL_BLEND);
}

void Renderer::finalizeFrame() {
  ++_frameID;
  StatManager& stats = Modules::stats();
  veldrin::perfmon::Timer* timer = stats.getTimer(105);
  KILN3D_ASSERT(timer != 0x0, kRendererFile);
  _device.resetStreamBuffers();
  stats.getStat(105, true);
  if (timer) {
    constexpr int64_t kCountsPerMs = veldrin::perfmon::kCounterFrequency / 1000;
    // Rounds up to whole milliseconds, with a negative reading taken as 0. A frame of 16.2 ms adds
    // 17; if the stat stood at 0, the rate logged below is 1000 / 17, cut to 58.
    const int64_t counts = std::max<int64_t>(timer->GetElapsed(), 0);
    stats.incStat(105, static_cast<float>((counts + kCountsPerMs - 1) / kCountsPerMs));
  }
  const float frameTime = stats.getStat(105, false);
  const float tris = stats.getStat(100, false);
  const float batches = stats.getStat(101, false);
  // A 0 ms frame reports 0 frames a second rather than an infinity.
  const int fps = frameTime > 0.0f ? static_cast<int>(1000.0f / frameTime) : 0;
  Modules::log().writeDetail("%d %d %d", fps, static_cast<int>(tris), static_cast<int>(batches));
  // Restarted only after its value was taken, so the next reading covers the time from here to the
  // next call.
  if (timer) timer->Restart();
  SceneManager& scenes = Modules::sceneMan();
  scenes.clearQueryCaches();
  if (Scene* scene = scenes.getScene(0)) scene->renderBatcher().batchCells();
  _curMaterial = nullptr;
  _curContextId = -1;
  _device.debugCapture().endCapture();
}

// Sums node and structure bytes over the scenes, skipping ids that have no scene. The sums are
// 64-bit locals, and the three fields are written together at the end.
void Renderer::getMemoryStats(MemoryStats* stats) const {
  KILN3D_ASSERT(stats, kRendererFile);
  if (!stats) return;
  SceneManager& scenes = Modules::sceneMan();
  uint64_t nodes = 0, sceneBytes = 0;
  for (size_t id = 0; id < scenes.sceneCount(); ++id) {
    const Scene* scene = scenes.getScene(static_cast<int32_t>(id));
    if (!scene) continue;
    nodes += scene->getMemoryUsage();
    sceneBytes += scene->getStructureMemoryUsage();
  }
  stats->nodeMemory = nodes;
  stats->resourceMemory = Modules::resMan().getMemoryUsage();
  stats->sceneMemory = sceneBytes;
}

}  // namespace Kiln3D
