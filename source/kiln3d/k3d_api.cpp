/*
 * Carries flat function calls onto the engine's modules. Incoming handles are resolved to objects
 * and mostly type-checked, text arguments pass through shared scratch strings, and results go back
 * as plain values or as handles with 0 for none. A bad handle usually records an error and yields
 * a fallback value instead of reaching the module. Only k3dInit looks at the initialised flag, so
 * calling it before the rest is the caller's duty.
 */
#include "kiln3d/k3d_api.h"

#include <cstring>
#include <string>

#include "kiln3d/camera_node.h"
#include "kiln3d/detail/api_checks.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/modules.h"
#include "kiln3d/pipeline_resource.h"
#include "kiln3d/pixel_buffer_resource.h"
#include "kiln3d/render_device.h"
#include "kiln3d/renderer.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/shader_resource.h"
#include "kiln3d/stat_manager.h"
#include "kiln3d/texture_resource.h"
#include "lib/json/node.h"

namespace Kiln3D {

const char* const kEmptyApiString = "";

namespace {

// Set by a successful k3dInit and cleared by k3dRelease, so init after a release runs the full
// start again.
bool initialised = false;

// The mask keeps the index within the four strings, so slot 5 lands on slot 1. Two texts needed in
// the same call must use different slots.
std::string& scratch(int slot) {
  static std::string strings[4];
  return strings[slot & 3];
}

}  // namespace

const std::string& safeStr(const char* text, int slot) {
  static const std::string empty;
  if (!text) return empty;
  std::string& copy = scratch(slot);
  copy.assign(text);
  return copy;
}

namespace detail {

// The returned pointer lasts until the next keepText call, from whichever getter makes it. A
// caller that wants two such texts at once has to copy the first.
const char* keepText(std::string text) {
  static std::string result;
  result = std::move(text);
  return result.c_str();
}

// All bits set is a NaN, so a caller must detect this failure with an isnan test: comparing the
// result with itself or with any number by == is false. memcpy moves the bits without breaking the
// aliasing rules.
float failedFloat() {
  const uint32_t bits = 0xFFFFFFFFu;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Gives null both for a handle that does not resolve and for a resource of another type, with the
// same error for each. That makes the static casts at the call sites valid, because what comes
// back has the requested type. kAnyType skips the type test.
Resource* checkedRes(int32_t handle, int32_t type, const char* functionName) {
  Resource* res = Modules::resMan().resolveResHandle(handleBits(handle));
  if (!res || (type != kAnyType && res->getType() != type)) {
    Modules::setError("Invalid resource handle in ", functionName);
    return nullptr;
  }
  return res;
}

// The node counterpart of checkedRes. Callers may cast the result before testing it, since a
// static_cast of a null pointer stays null.
SceneNode* checkedNode(int32_t handle, int32_t type, const char* functionName) {
  SceneNode* node = Modules::sceneMan().resolveNodeHandle(handleBits(handle));
  if (!node || (type != kAnyType && node->getType() != type)) {
    Modules::setError("Invalid node handle in ", functionName);
    return nullptr;
  }
  return node;
}

// Negative ids are turned away here, and the upper bound is left to getScene. The failure goes to
// the log with the id in it, not through Modules::setError as bad handles do.
Scene* checkedScene(int sceneId, const char* functionName) {
  Scene* scene = sceneId < 0 ? nullptr : Modules::sceneMan().getScene(sceneId);
  if (!scene) Modules::log().writeError("Invalid scene id %d in %s", sceneId, functionName);
  return scene;
}

}  // namespace detail
}  // namespace Kiln3D

using namespace Kiln3D;
using namespace Kiln3D::detail;

// Engine.

bool k3dInit(int glMajor, int glMinor, bool multisampledBackBuffer, bool glLogging) {
  // A repeated call ignores its arguments: it only restores the pixel unpack state and reports
  // success, so a different GL version or multisampling choice needs k3dRelease first.
  if (initialised) {
    Modules::renderer().restorePixelUnpack();
    return true;
  }
  // Only a successful start counts, so a failed one can be retried.
  if (!Modules::init(glMajor, glMinor, multisampledBackBuffer, glLogging)) return false;
  initialised = true;
  return true;
}

void k3dRelease() {
  Modules::release();
  initialised = false;
}

void k3dReset() { Modules::reset(); }

// Scenes are emptied before resources because nodes can be built with counted references to
// resources, which should be gone by the time the resources are cleared.
void k3dClear() {
  Modules::sceneMan().clearAll();
  Modules::resMan().clear();
}

void k3dRender(int32_t cameraNode, int32_t pipelineRes) {
  auto* camera =
      static_cast<CameraNode*>(checkedNode(cameraNode, SceneNodeTypes::Camera, "k3dRender"));
  // Returning before the pipeline is looked up means a call with two bad handles reports just the
  // camera.
  if (!camera) return;
  auto* pipeline = checkedRes<PipelineResource>(pipelineRes, "k3dRender");
  if (!pipeline) return;
  Modules::renderer().render(camera, pipeline);
}

void k3dFinalizeFrame() { Modules::renderer().finalizeFrame(); }

void k3dClearOverlays() { Modules::renderer().clearOverlays(); }

void k3dShowOverlays(const float* verts, int vertCount, float r, float g, float b, float a,
                     int32_t materialRes, int flags) {
  auto* material = checkedRes<MaterialResource>(materialRes, "k3dShowOverlays");
  // The count must be tested before the cast below: -1 would become 4294967295 vertices. A count
  // of 0 or less draws nothing and sets no error.
  if (!material || vertCount <= 0) return;
  const float colour[4] = {r, g, b, a};
  Modules::renderer().showOverlays(verts, static_cast<uint32_t>(vertCount), colour, material,
                                   flags);
}

void k3dSetOverlayAspectRatio(float aspect) { Modules::config().overlayAspect = aspect; }

void k3dSetCurrentTime(float seconds) { Modules::renderer().setCurrentTime(seconds); }

void k3dSetGlobalUniform(const char* name, int type, const void* data) {
  // The data is passed on as floats whatever the type says, with a count of one.
  Modules::renderer().setGlobalUniform(safeStr(name, 0).c_str(), type,
                                       static_cast<const float*>(data), 1);
}

void k3dSetShaderPreambles(const char* vertexText, const char* fragmentText) {
  // Both copies have to be alive together, hence slots 0 and 1. With one slot the second text
  // would overwrite the first and both pointers would show the same preamble.
  ShaderResource::setPreambles(safeStr(vertexText, 0).c_str(), safeStr(fragmentText, 1).c_str());
}

// Selecting adds an entry with its colour. Deselecting searches the renderer's own list by handle
// and removes the first match; a node that is not in the list is left without an error. The handle
// is not resolved in either case, so an entry can be taken out after its node is gone.
void k3dSetNodeSelected(int32_t node, bool selected, float r, float g, float b) {
  Renderer& renderer = Modules::renderer();
  if (selected) {
    renderer.addSelectedNode(handleBits(node), r, g, b);
    return;
  }
  auto& entries = renderer.selectedNodes();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->nodeHandle == handleBits(node)) {
      // Erasing invalidates the iterator, so the loop must be left at once.
      entries.erase(it);
      return;
    }
  }
}

void k3dGetCapabilities(bool caps[3], bool* rtMultisampling) {
  RendererCaps found;
  Modules::renderer().getCapabilities(&found, rtMultisampling);
  // The test comes after the query, so a caller that passes null for caps still gets
  // rtMultisampling filled.
  if (!caps) return;
  caps[0] = found.highQualityRendering;
  caps[1] = found.shadows;
  caps[2] = found.limitedDriver;
}

void k3dGetMemoryStats(MemoryStats* stats) {
  if (stats) Modules::renderer().getMemoryStats(stats);
}

float k3dGetOption(int id) { return Modules::config().getOption(id); }

bool k3dSetOption(int id, float value) { return Modules::config().setOption(id, value); }

float k3dGetStat(int id, bool reset) { return Modules::stats().getStat(id, reset); }

float k3dResetStats() {
  // Every resettable statistic; the triangle count is read last.
  for (int id : {106, 111, 101, 102, 103, 105, 107, 104, 113, 108})
    Modules::stats().getStat(id, true);
  return Modules::stats().getStat(100, true);
}

bool k3dGetError() { return Modules::getError(); }

const char* k3dGetVersionString() { return "Kiln3D 1.0.0"; }

// The engine installs no extension.
bool k3dCheckExtension(const char* /*name*/) { return false; }

// Resources.

int32_t k3dAddResource(int type, const char* name, int flags) {
  // The closing true takes a user reference for the caller, which k3dRemoveResource gives back
  // with its own true. The two calls should therefore be paired.
  return static_cast<int32_t>(Modules::resMan().addResource(type, safeStr(name, 0), flags, true));
}

int32_t k3dCloneResource(int32_t res, const char* name) {
  Resource* source = checkedRes(res, kAnyType, "k3dCloneResource");
  if (!source) return 0;
  return static_cast<int32_t>(Modules::resMan().cloneResource(source, safeStr(name, 0)));
}

int k3dRemoveResource(int32_t res) {
  Resource* resource = checkedRes(res, kAnyType, "k3dRemoveResource");
  // A bad handle gives -1, which keeps it apart from a result of 0 from the resource manager.
  if (!resource) return -1;
  return static_cast<int>(Modules::resMan().removeResource(resource, true));
}

bool k3dLoadResource(int32_t res, const void* data, int size) {
  Resource* resource = checkedRes(res, kAnyType, "k3dLoadResource");
  if (!resource) return false;
  Modules::log().writeDebugInfo("Loading resource '%s'", resource->getName().c_str());
  return resource->load(static_cast<const char*>(data), size);
}

void k3dUnloadResource(int32_t res) {
  if (Resource* resource = checkedRes(res, kAnyType, "k3dUnloadResource")) resource->unload();
}

int32_t k3dFindResource(int type, const char* name) {
  Resource* resource = Modules::resMan().findResource(type, safeStr(name, 0));
  // Finding nothing is an ordinary outcome here: it returns 0 and this function records no error,
  // unlike a lookup by a bad handle.
  return resource ? static_cast<int32_t>(resource->getHandle()) : 0;
}

int32_t k3dGetNextResource(int type, int32_t start) {
  // Only whether start is zero is passed on: 0 begins a new walk and any other value continues the
  // current one. The position is not taken from the handle, so two interleaved walks cannot be
  // told apart by it.
  Resource* resource = Modules::resMan().getNextResource(type, start != 0);
  return resource ? static_cast<int32_t>(resource->getHandle()) : 0;
}

int32_t k3dQueryUnloadedResource(int index) {
  return static_cast<int32_t>(Modules::resMan().queryUnloadedResource(index));
}

void k3dReleaseUnusedResources() { Modules::resMan().releaseUnusedResources(); }

void k3dSetResourceLoader(std::function<bool(int32_t res)> loader) {
  // An empty function must be passed on as null. Wrapped in the lambda below it would look like a
  // real loader to the manager and throw std::bad_function_call when called.
  if (!loader) {
    Modules::resMan().setLoader(nullptr);
    return;
  }
  // The lambda owns the moved loader, so it lives as long as the manager keeps the callback. It
  // also converts the manager's unsigned handle to the signed one of this API.
  Modules::resMan().setLoader([loader = std::move(loader)](uint32_t handle) {
    return loader(static_cast<int32_t>(handle));
  });
}

int k3dGetResType(int32_t res) {
  Resource* resource = checkedRes(res, kAnyType, "k3dGetResType");
  return resource ? resource->getType() : 0;
}

const char* k3dGetResName(int32_t res) {
  Resource* resource = checkedRes(res, kAnyType, "k3dGetResName");
  return resource ? resource->getName().c_str() : kEmptyApiString;
}

const char* k3dGetResInitialName(int32_t res) {
  Resource* resource = checkedRes(res, kAnyType, "k3dGetResName");
  return resource ? resource->getInitialName().c_str() : kEmptyApiString;
}

int k3dGetResFlags(int32_t res) {
  Resource* resource = Modules::resMan().resolveResHandle(handleBits(res));
  if (!resource) {
    // The engine has always reported this one as a node handle.
    Modules::setError("Invalid node handle in ", "k3dGetResFlags");
    return 0;
  }
  return resource->getFlags();
}

bool k3dIsResLoaded(int32_t res) {
  Resource* resource = checkedRes(res, kAnyType, "k3dIsResLoaded");
  return resource && resource->isLoaded();
}

int k3dGetResElemCount(int32_t res, int elem) {
  Resource* resource = checkedRes(res, kAnyType, "k3dGetResElemCount");
  return resource ? resource->getElemCount(elem) : 0;
}

int k3dFindResElem(int32_t res, int elem, int param, const char* value) {
  Resource* resource = checkedRes(res, kAnyType, "k3dFindResElem");
  // Failure is -1 because 0 can be the index of a real element. Null text is searched for as an
  // empty string.
  return resource ? resource->findElem(elem, param, safeStr(value, 0)) : -1;
}

int k3dGetResParamI(int32_t res, int elem, int elemIdx, int param) {
  Resource* resource = checkedRes(res, kAnyType, "k3dGetResParamI");
  // The failure value is an ordinary integer, so a caller that must tell it from a stored one
  // should check the handle first, for instance with k3dGetResType.
  return resource ? resource->getElemParamI(elem, elemIdx, param) : kFailedParamI;
}

void k3dSetResParamI(int32_t res, int elem, int elemIdx, int param, int value) {
  if (Resource* resource = checkedRes(res, kAnyType, "k3dSetResParamI"))
    resource->setElemParamI(elem, elemIdx, param, value);
}

float k3dGetResParamF(int32_t res, int elem, int elemIdx, int param, int compIdx) {
  Resource* resource = checkedRes(res, kAnyType, "k3dGetResParamF");
  return resource ? resource->getElemParamF(elem, elemIdx, param, compIdx) : failedFloat();
}

void k3dSetResParamF(int32_t res, int elem, int elemIdx, int param, int compIdx, float value) {
  if (Resource* resource = checkedRes(res, kAnyType, "k3dSetResParamF"))
    resource->setElemParamF(elem, elemIdx, param, compIdx, value);
}

const char* k3dGetResParamStr(int32_t res, int elem, int elemIdx, int param) {
  Resource* resource = checkedRes(res, kAnyType, "k3dGetResParamStr");
  if (!resource) return kEmptyApiString;
  // The text has to outlive this call, so it is moved into the static string of keepText and the
  // pointer refers to that.
  return keepText(resource->getElemParamStr(elem, elemIdx, param));
}

void k3dSetResParamStr(int32_t res, int elem, int elemIdx, int param, const char* value) {
  if (Resource* resource = checkedRes(res, kAnyType, "k3dSetResParamStr"))
    resource->setElemParamStr(elem, elemIdx, param, value ? value : kEmptyApiString);
}

void* k3dMapResStream(int32_t res, int elem, int elemIdx, int stream, bool read, bool write) {
  Resource* resource = checkedRes(res, kAnyType, "k3dMapResStream");
  return resource ? resource->mapStream(elem, elemIdx, stream, read, write) : nullptr;
}

void k3dUnmapResStream(int32_t res, int count) {
  if (Resource* resource = checkedRes(res, kAnyType, "k3dUnmapResStream"))
    resource->unmapStream(count);
}

bool k3dUnmapPixelBufferRects(int32_t res, int rowPixels, const int* rects, int count) {
  auto* buffer = checkedRes<PixelBufferResource>(res, "k3dUnmapPixelBufferRects");
  return buffer && buffer->unmapRects(rowPixels, rects, count);
}

int32_t k3dCreateTexture(const char* name, int width, int height, int format, int flags) {
  return static_cast<int32_t>(
      TextureResource::create(safeStr(name, 0).c_str(), width, height, format, flags));
}

int32_t k3dCreatePixelBuffer(const char* name, int size) {
  return static_cast<int32_t>(PixelBufferResource::create(safeStr(name, 0).c_str(), size));
}

bool k3dCopyBufferToBuffer(int32_t sourceRes, int32_t destRes, int xOffset, int yOffset, int width,
                           int height) {
  Resource* source = checkedRes(sourceRes, kAnyType, "k3dCopyBufferToBuffer");
  if (!source) return false;
  Resource* dest = checkedRes(destRes, kAnyType, "k3dCopyBufferToBuffer");
  if (!dest) return false;
  // The copy is carried out by the destination. Both handles are accepted with any type, so
  // whether the pair can be copied is for the destination's copyBufferData to decide.
  return dest->copyBufferData(source, xOffset, yOffset, width, height);
}

bool k3dGetTextureData(int32_t texRes, int* width, int* height, int* compCount, void* data,
                       int bufferSize) {
  auto* texture = checkedRes<TextureResource>(texRes, "k3dGetTextureData");
  if (!texture) return false;
  // A negative size becomes 0. Cast directly, -1 would turn into the largest 64-bit value and the
  // device would take the buffer as practically unlimited.
  const uint64_t size = bufferSize > 0 ? static_cast<uint64_t>(bufferSize) : 0;
  RenderDevice& device = Modules::renderDevice();
  // A texture backed by a render target is read through that target's buffer 0 and the data is
  // treated as floats. Other textures are read from their texture object, with the data pointer
  // passed on untyped.
  if (texture->getRenderTarget() != 0) {
    return device.getRenderBufferData(texture->getRenderTarget(), 0, width, height, compCount,
                                      static_cast<float*>(data), size);
  }
  return device.getTextureData(texture->getTexObject(), width, height, compCount, data, size);
}

bool k3dGetRenderTargetData(int32_t pipelineRes, const char* targetName, int bufIndex, int* width,
                            int* height, int* compCount, void* data, int bufferSize) {
  const uint64_t size = bufferSize > 0 ? static_cast<uint64_t>(bufferSize) : 0;
  // Pipeline 0 is not an error here: it reads render buffer 0 straight from the device, and
  // targetName is ignored. This test must come before checkedRes, which would otherwise be asked
  // to resolve handle 0.
  if (pipelineRes == 0) {
    return Modules::renderDevice().getRenderBufferData(0, bufIndex, width, height, compCount,
                                                       static_cast<float*>(data), size);
  }
  auto* pipeline = checkedRes<PipelineResource>(pipelineRes, "k3dGetRenderTargetData");
  if (!pipeline) return false;
  return pipeline->getRenderTargetData(safeStr(targetName, 0), bufIndex, width, height, compCount,
                                       static_cast<float*>(data), size);
}

void k3dResizePipelineBuffers(int32_t pipelineRes, int width, int height) {
  if (auto* pipeline = checkedRes<PipelineResource>(pipelineRes, "k3dResizePipelineBuffers"))
    pipeline->resize(width, height);
}

bool k3dSetMaterialUniform(int32_t materialRes, const char* name, float a, float b, float c,
                           float d) {
  auto* material = checkedRes<MaterialResource>(materialRes, "k3dSetMaterialUniform");
  return material && material->setUniform(safeStr(name, 0), a, b, c, d);
}

bool k3dSetMaterialArrayUniform(int32_t materialRes, const char* name, const float* values,
                                int count) {
  auto* material = checkedRes<MaterialResource>(materialRes, "k3dSetMaterialUniform");
  return material && material->setUniformArray(safeStr(name, 0), values, count);
}

bool k3dSetMaterialSampler(int32_t materialRes, const char* samplerName, const char* textureName,
                           int numAnimationFrames, float frameRate, int numLoops) {
  auto* material = checkedRes<MaterialResource>(materialRes, "k3dSetMaterialSampler");
  // Sampler and texture names use separate slots because both references are held during the same
  // call.
  return material && material->setSampler(safeStr(samplerName, 0), safeStr(textureName, 1),
                                          numAnimationFrames, frameRate, numLoops);
}

bool k3dSetMaterialSamplerJson(int32_t materialRes, const veldrin::json::Node* samplers) {
  auto* material = checkedRes<MaterialResource>(materialRes, "k3dSetMaterialSamplerJson");
  // Null samplers give false without an error. The node is handed over as written text, so the
  // material parses it anew and keeps no tie to the caller's node.
  return material && samplers && material->setSamplerJson(samplers->Write());
}

void k3dAdvanceAnimatedTextures(float dt) {
  // Starting with 0 restarts the walk over the materials, and each returned handle continues it
  // until 0 ends it. Nothing in the body may start another walk, since the position is shared.
  for (int32_t material = k3dGetNextResource(MaterialResource::kType, 0); material != 0;
       material = k3dGetNextResource(MaterialResource::kType, material)) {
    const int count = k3dGetResElemCount(material, MaterialElems::SamplerElem);
    for (int i = 0; i < count; ++i) {
      // Each sampler's time is read, advanced and written back: a time of 1.5 with a dt of 0.25 is
      // stored as 1.75. No wrapping to the animation's length takes place here.
      const float time =
          k3dGetResParamF(material, MaterialElems::SamplerElem, i, MaterialElems::SampTimeF, 0);
      k3dSetResParamF(material, MaterialElems::SamplerElem, i, MaterialElems::SampTimeF, 0,
                      time + dt);
    }
  }
}
