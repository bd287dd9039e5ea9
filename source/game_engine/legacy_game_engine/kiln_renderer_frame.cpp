// One frame of the renderer: its order of work, the pipelines, the resource
// pass with hot reload, and the staged scenes served over two frames.
#include <GLFW/glfw3.h>

#include <SFML/Audio/Listener.hpp>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <istream>
#include <utility>

#include "core/log.h"
#include "core/timeline_counter_guard.h"
#include "game_engine/camera.h"
#include "game_engine/game_engine.h"
#include "game_engine/legacy_game_engine/kiln_material.h"
#include "game_engine/legacy_game_engine/kiln_renderer.h"
#include "game_engine/material.h"
#include "game_engine/render_mesh.h"
#include "game_engine/scene.h"
#include "game_engine/staged_render_task.h"
#include "kiln3d/engine_utils.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_extension_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/screenshots.h"
#include "kiln3d/text_overlays.h"
#include "platform/file_watcher.h"
#include "resources/read_stream.h"
#include "resources/resource_manager.h"

namespace veldrin::game_engine {
namespace {

constexpr int kPipelineType = 9;
constexpr int kStageElem = 900, kStageName = 901, kStageActivation = 902;
constexpr int kCameraOutputTexture = 601;
constexpr int kViewportX = 609, kViewportY = 610, kViewportWidth = 611, kViewportHeight = 612;
constexpr int kOrthographic = 613;
// Made by the renderer itself, never read from a file.
constexpr int kNoReloadFlag = 128;

// The engine's own fallbacks ("$Tex2D" and the like) have no file either;
// unloaded, every sampler without a texture would go blank.
bool ReadFromFile(K3DRes resource) {
  if (k3dGetResFlags(resource) & kNoReloadFlag) return false;
  const char* name = k3dGetResName(resource);
  return name && name[0] != '$';
}
// Shader, ShaderState, Material, Pipeline, ParticleEffect, Code,
// Cubemitter, AnimatedLight, Texture.
constexpr int kReloadedTypes[] = {6, 13, 4, 9, 8, 5, 14, 16, 7};
// Compared with case, so "a.PNG" starts no reload, while "font.material.json" matches through
// ".json".
constexpr const char* kReloadedEndings[] = {".shader", ".json", ".png", ".tga",
                                            ".jpg",    ".glsl", ".xml", ".state"};

// The cast to unsigned char is needed because tolower is undefined for negative values.
bool SameWithoutCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b)))
      return false;
  // The loop stops at the end of the shorter text, and only two texts ending together are equal:
  // "fsaa" matches "FSAA" but not "FSAA2".
  return *a == *b;
}

bool EndsWith(const std::string& text, const char* ending) {
  const size_t n = std::strlen(ending);
  // The length is tested first; the unsigned subtraction would wrap round for a text shorter than
  // the ending.
  return text.size() >= n && text.compare(text.size() - n, n, ending) == 0;
}

K3DRes ResourceOf(const std::shared_ptr<Material>& material) {
  const auto* kiln = dynamic_cast<const KilnMaterial*>(material.get());
  // A null material, or one of another class, gives 0.
  return kiln ? kiln->GetResource() : 0;
}

csg::Point<double, 3> WorldPosition(const RenderNode& node) {
  float x = 0, y = 0, z = 0;
  node.GetWorldTransformComponents(&x, &y, &z, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
  return csg::Point<double, 3>(x, y, z);
}

}  // namespace

// Overlays must be queued before k3dRender and are cleared after it. Resources are loaded before
// drawing, and effects advance after it, so that their new time shows in the next frame.
void KilnRenderer::RenderOneFrame(int now, int, int frameDelta, float, int offscreen) {
  perfmon::TimelineCounterGuard whole("render one");
  // A zero height must not get further: ShowUiOverlay divides by it.
  if (_minimized || _screenWidth == 0 || _screenHeight == 0) return;

  bool showStats = false;
  if (_config.enable_debug_keys.value && _window) {
    const float debugView = glfwGetKey(_window, GLFW_KEY_RIGHT_ALT) == GLFW_PRESS ? 1.0f : 0.0f;
    k3dSetOption(10, debugView);
    k3dSetOption(9, debugView);
    showStats = glfwGetKey(_window, GLFW_KEY_LEFT_ALT) == GLFW_PRESS;
  } else {
    // Written in every frame, so that turning the setting off while the key is held does not leave
    // the debug view on.
    k3dSetOption(10, 0.0f);
    k3dSetOption(9, 0.0f);
  }
  k3dSetCurrentTime(static_cast<float>(now) / 1000.0f);
  ShowUiOverlay();

  perfmon::SwitchToCounter("render fire traces");
  if (showStats) {
    // This frame's culling volumes, for the debug view of a later one.
    Kiln3DUtils::beginDebugCapture();
    perfmon::SwitchToCounter("show stats");
    Kiln3DUtils::resetDeviceStateCache();
    Kiln3DUtils::showFrameStats(ResourceOf(_fontMaterial), ResourceOf(_panelMaterial), 2);
  }
  // Comes after the statistics are shown, which would otherwise read freshly cleared counters.
  k3dResetStats();

  perfmon::SwitchToCounter("render load res");
  // Runs before LoadResources, so that what a changed file unloads is read again before this frame
  // draws.
  if (_fileWatcher) _fileWatcher->Update();
  LoadResources();
  RenderCustomScene();

  int target = offscreen;
  if (_camera) {
    const csg::Point<double, 3> p = WorldPosition(*_camera);
    // Both skies follow the camera, so it cannot come closer to them. With a draw distance of 1000
    // the sky is scaled to 400 and lowered by 200, and the starfield is scaled to 900 around the
    // camera.
    const float d = _config.draw_distance.value;
    const float px = float(p.x), py = float(p.y), pz = float(p.z);
    if (_skyMesh)
      _skyMesh->SetTransform(px, py - 0.2f * d, pz, 25, 0, 0, 0.4f * d, 0.4f * d, 0.4f * d);
    if (_starfieldMesh)
      _starfieldMesh->SetTransform(px, py, pz, 0, 0, 0, 0.9f * d, 0.9f * d, 0.9f * d);
    perfmon::SwitchToCounter("render");
    const K3DRes pipeline = GetPipeline(_currentPipeline);
    // The fog pass has to finish first, because the main render below uses its target through the
    // pipeline.
    if (_drawWorld) {
      RenderFogOfWar();
      BindFogTarget(pipeline);
    }
    // Overrides the caller's choice before the stage, the camera output and the presenting below
    // are derived from it.
    if (_deviceLimited) target = 0;
    // Only target 1 leaves the overlays out; another non-zero target, such as 2, keeps them in the
    // offscreen picture.
    EnablePipelineStage(pipeline, "Overlays", target != 1);
    // Set in every frame, so that the camera returns to the window after an offscreen one.
    k3dSetNodeParamI(_camera->GetNode(), kCameraOutputTexture,
                     target != 0 ? _screenshotTexture : 0);
    k3dRender(_camera->GetNode(), pipeline);
    UpdateAudioListener(p);
  }

  perfmon::SwitchToCounter("render finalize");
  k3dFinalizeFrame();

  perfmon::SwitchToCounter("render ce");
  const float dt = static_cast<float>(frameDelta) / 1000.0f;
  if (_camera) k3dAdvanceCubemitterTime(dt, 0, _camera->GetNode());
  k3dVeldrinAdvanceAnimatedLightTime(dt);
  k3dAdvanceAnimatedTextures(dt);
  // Overlays last one frame; ShowUiOverlay queues the UI again in the next.
  k3dClearOverlays();

  perfmon::SwitchToCounter("render swap");
  // An offscreen frame is not presented, so the window keeps its last picture.
  if (target == 0) Kiln3DUtils::presentBackBuffer();
  k3dReleaseUnusedResources();
}

void KilnRenderer::ShowUiOverlay() {
  const K3DRes material = _uiBuffer.GetMaterial();
  if (!material) return;
  const float a = static_cast<float>(_screenWidth) / static_cast<float>(_screenHeight);
  // Four corners of x, y, u, v. x runs to the aspect ratio, about 1.78 at 1920x1080, while y runs
  // from 0 to 1. v runs against y: corners at y 0 have v 1.
  const float quad[16] = {0, 0, 0, 1, 0, 1, 0, 0, a, 1, 1, 0, a, 0, 1, 1};
  k3dShowOverlays(quad, 4, 1, 1, 1, 1, material, 0);
}

void KilnRenderer::UpdateAudioListener(const csg::Point<double, 3>& position) {
  sf::Listener::setPosition(float(position.x), float(position.y), float(position.z));
  // The camera looks along its own negative z axis, which its orientation turns into world space.
  // _camera must exist; RenderOneFrame calls this only when it does.
  const csg::Point<double, 3> forward =
      _camera->GetOrientation().rotate(csg::Point<double, 3>(0, 0, -1));
  sf::Listener::setDirection(float(forward.x), float(forward.y), float(forward.z));
}

K3DRes KilnRenderer::GetPipeline(const std::string& name) {
  const auto cached = _pipelines.find(name);
  if (cached != _pipelines.end()) return cached->second;
  const K3DRes pipeline = k3dAddResource(kPipelineType, name.c_str(), 0);
  _pipelines.emplace(name, pipeline);
  // The new pipeline has to be loaded before its buffers can be sized.
  LoadResources();
  // Before the first size the pipelines are sized by the first resize.
  if (_screenWidth > 0 && _screenHeight > 0)
    k3dResizePipelineBuffers(pipeline, _screenWidth, _screenHeight);
  return pipeline;
}

// Switches the first stage whose name matches, ignoring case; a name that no stage has changes
// nothing.
void KilnRenderer::EnablePipelineStage(K3DRes pipeline, const char* stage, bool on) {
  const int count = k3dGetResElemCount(pipeline, kStageElem);
  for (int i = 0; i < count; ++i) {
    const char* name = k3dGetResParamStr(pipeline, kStageElem, i, kStageName);
    if (!name || !SameWithoutCase(name, stage)) continue;
    k3dSetResParamI(pipeline, kStageElem, i, kStageActivation, on ? 1 : 0);
    return;
  }
}

void KilnRenderer::ResizePipelines() {
  for (const auto& [name, pipeline] : _pipelines)
    k3dResizePipelineBuffers(pipeline, _screenWidth, _screenHeight);
}

void KilnRenderer::LoadResources() {
  // The search restarts from the beginning each time, so resources added while another loads are
  // found in the same pass.
  for (K3DRes resource = k3dQueryUnloadedResource(0); resource != 0;
       resource = k3dQueryUnloadedResource(0)) {
    LoadResource(resource);
    // A resource the engine neither loaded nor marked empty would come back
    // for ever; it is marked empty instead.
    if (!k3dIsResLoaded(resource) && k3dQueryUnloadedResource(0) == resource)
      k3dLoadResource(resource, nullptr, 0);
  }
}

// A leading slash marks a path from the root: "/mods/a.png" opens "mods/a.png". With the default
// resource path, "overlays/font.material.json" opens
// "brindlemoor/data/kiln/overlays/font.material.json".
bool KilnRenderer::LoadResource(K3DRes resource) {
  const char* rawName = k3dGetResName(resource);
  const std::string name = rawName ? rawName : "";
  const std::string path =
      !name.empty() && name[0] == '/' ? name.substr(1) : _resourcePath + "/" + name;
  std::shared_ptr<std::istream> stream;
  try {
    stream = res::ResourceManager::GetInstance().OpenResource(path);
  } catch (const std::exception& error) {
    LOG(game_engine, 0) << "failed to find render resource " << name << " reason: " << error.what();
  }
  if (stream) {
    try {
      const std::string bytes = res::ReadStreamContents(*stream);
      return k3dLoadResource(resource, bytes.data(), static_cast<int>(bytes.size()));
    } catch (const std::exception& error) {
      LOG(game_engine, 0) << "failed to load render resource " << name << " reason: \""
                          << error.what() << "\"";
      // The resource has not been marked empty on this path; LoadResources does that when the
      // engine would return it again.
      return false;
    }
  }
  // Without a stream the resource is marked empty, so the query for unloaded ones stops returning
  // it.
  k3dLoadResource(resource, nullptr, 0);
  return false;
}

void KilnRenderer::OnFileChanged(const std::string& file) {
  for (const char* ending : kReloadedEndings) {
    if (!EndsWith(file, ending)) continue;
    // One match reloads every file-based resource, not just the changed one, and the return keeps
    // it to one reload per event.
    ReloadResources();
    return;
  }
}

void KilnRenderer::ReloadResources() {
  for (int type : kReloadedTypes) {
    for (K3DRes resource = k3dGetNextResource(type, 0); resource != 0;
         resource = k3dGetNextResource(type, resource)) {
      // Resources not loaded are already waiting for the next pass and need no unloading.
      if (!ReadFromFile(resource) || !k3dIsResLoaded(resource)) continue;
      // The handle survives this, and the loop goes on from it.
      k3dUnloadResource(resource);
    }
  }
  ResizePipelines();
}

void KilnRenderer::SetPendingRenderEntitiesCallback(PendingRenderEntitiesCallback callback) {
  _pendingRenderEntitiesCallback = std::move(callback);
}

// Serves one task in two calls: the first draws it into the output texture, the next reads the
// texture back and delivers the image. All tasks share that texture, so none is drawn until the
// one before it has been read.
void KilnRenderer::RenderCustomScene() {
  perfmon::TimelineCounterGuard counter("render custom scene");
  if (_stagedTasks.empty()) return;
  // A copy of the pointer, so the task stays alive when it is popped below.
  const std::shared_ptr<StagedRenderTask> task = _stagedTasks.front();

  if (_readBackPending) {
    perfmon::SwitchToCounter("read+encode custom scene image");
    switch (task->GetFormat()) {
      case StagedRenderTask::PNG:
        Kiln3DUtils::writeTextureImage(_customOutput, _imageBytes);
        break;
      case StagedRenderTask::RAW_PIXELS: {
        const std::vector<uint8_t> pixels = Kiln3DUtils::getTexturePixels(_customOutput);
        _imageBytes.assign(pixels.begin(), pixels.end());
        break;
      }
      // The task still gets its callback, with an empty image, and leaves the queue instead of
      // blocking it.
      default:
        LOG(game_engine, 1) << " Invalid StagedRenderTask format.";
        _imageBytes.clear();
    }
    {
      perfmon::TimelineCounterGuard callback("render custom scene callback");
      task->OnImage(_imageBytes);
    }
    _imageBytes.clear();
    _readBackPending = false;
    _stagedTasks.pop_front();
    return;
  }

  // Set back to 1 after the render; a return added in between would leave it at 0 for the main
  // frame.
  k3dSetOption(19, 0.0f);
  const std::shared_ptr<RenderNode> root =
      GameEngine::GetInstance()->GetScene("custom")->GetRootNode();
  // Made for the first task and reused until Shutdown.
  if (!_customCamera) {
    _customCamera = root->AddCamera("CustomSceneCamera");
    const K3DNode node = _customCamera->GetNode();
    k3dSetNodeParamI(node, kViewportX, 0);
    k3dSetNodeParamI(node, kViewportY, 0);
    k3dSetNodeParamI(node, kOrthographic, 1);
    k3dSetupCameraView(node, 90.0f, 1.0f, 2.0f, 500.0f);
  }
  const K3DNode camera = _customCamera->GetNode();
  const csg::Point<int, 2> size = task->GetSize();
  // The camera's viewport doubles as the record of the texture's size.
  const bool sameSize = k3dGetNodeParamI(camera, kViewportWidth) == size.x &&
                        k3dGetNodeParamI(camera, kViewportHeight) == size.y;
  if (!_customOutput || !sameSize) {
    if (_customOutput) {
      // The camera lets go of the old texture before it is removed, and unused resources are
      // released at once because the new texture takes the same name.
      k3dSetNodeParamI(camera, kCameraOutputTexture, 0);
      k3dRemoveResource(_customOutput);
      k3dReleaseUnusedResources();
    }
    _customOutput = k3dCreateTexture("customSceneOutputTexture", size.x, size.y, 1, 165);
    k3dSetNodeParamI(camera, kViewportWidth, size.x);
    k3dSetNodeParamI(camera, kViewportHeight, size.y);
    k3dSetNodeParamI(camera, kCameraOutputTexture, _customOutput);
  }
  task->PreRender(root, _customCamera);
  // Runs after PreRender and before the draw, so entities left pending by the task's preparation
  // can still be dealt with in time for its picture.
  if (_pendingRenderEntitiesCallback) _pendingRenderEntitiesCallback();
  k3dRender(camera, GetPipeline(kCustomScenePipeline));
  task->PostRender(root, _customCamera);
  k3dSetOption(19, 1.0f);
  _readBackPending = true;
}

}  // namespace veldrin::game_engine
