#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The engine's flat function API: plain values in and out, every handle
// resolved on each call. Client thread only; the scratch strings and the
// flags below are process-wide and unlocked.

namespace veldrin::json {
class Node;
}  // namespace veldrin::json

namespace Kiln3D {

struct MemoryStats;

// Copies text into scratch string slot (0 to 3) and returns that copy; null
// gives the shared empty string. The copy lives until the slot's next use.
const std::string& safeStr(const char* text, int slot);

// The text result of a failed getter.
extern const char* const kEmptyApiString;

}  // namespace Kiln3D

// Engine.
bool k3dInit(int glMajor, int glMinor, bool multisampledBackBuffer, bool glLogging);
void k3dRelease();
void k3dReset();
void k3dClear();
void k3dRender(int32_t cameraNode, int32_t pipelineRes);
void k3dFinalizeFrame();
void k3dClearOverlays();
void k3dShowOverlays(const float* verts, int vertCount, float r, float g, float b, float a,
                     int32_t materialRes, int flags);
void k3dSetOverlayAspectRatio(float aspect);
void k3dSetCurrentTime(float seconds);
void k3dSetGlobalUniform(const char* name, int type, const void* data);
void k3dSetShaderPreambles(const char* vertexText, const char* fragmentText);
void k3dSetNodeSelected(int32_t node, bool selected, float r, float g, float b);
void k3dGetCapabilities(bool caps[3], bool* rtMultisampling);
void k3dGetMemoryStats(Kiln3D::MemoryStats* stats);
float k3dGetOption(int id);
bool k3dSetOption(int id, float value);
float k3dGetStat(int id, bool reset);
float k3dResetStats();
bool k3dGetError();
const char* k3dGetVersionString();
bool k3dCheckExtension(const char* name);

// Resources.
int32_t k3dAddResource(int type, const char* name, int flags);
int32_t k3dCloneResource(int32_t res, const char* name);
int k3dRemoveResource(int32_t res);
bool k3dLoadResource(int32_t res, const void* data, int size);
void k3dUnloadResource(int32_t res);
int32_t k3dFindResource(int type, const char* name);
int32_t k3dGetNextResource(int type, int32_t start);
int32_t k3dQueryUnloadedResource(int index);
void k3dReleaseUnusedResources();
void k3dSetResourceLoader(std::function<bool(int32_t res)> loader);
int k3dGetResType(int32_t res);
const char* k3dGetResName(int32_t res);
const char* k3dGetResInitialName(int32_t res);
int k3dGetResFlags(int32_t res);
bool k3dIsResLoaded(int32_t res);
int k3dGetResElemCount(int32_t res, int elem);
int k3dFindResElem(int32_t res, int elem, int param, const char* value);
int k3dGetResParamI(int32_t res, int elem, int elemIdx, int param);
void k3dSetResParamI(int32_t res, int elem, int elemIdx, int param, int value);
float k3dGetResParamF(int32_t res, int elem, int elemIdx, int param, int compIdx);
void k3dSetResParamF(int32_t res, int elem, int elemIdx, int param, int compIdx, float value);
const char* k3dGetResParamStr(int32_t res, int elem, int elemIdx, int param);
void k3dSetResParamStr(int32_t res, int elem, int elemIdx, int param, const char* value);
void* k3dMapResStream(int32_t res, int elem, int elemIdx, int stream, bool read, bool write);
void k3dUnmapResStream(int32_t res, int count);
// A pixel buffer's unmap that uploads only `count` rectangles (x, y, width,
// height: four ints each, in 4-byte pixels) of rows `rowPixels` long.
bool k3dUnmapPixelBufferRects(int32_t res, int rowPixels, const int* rects, int count);
int32_t k3dCreateTexture(const char* name, int width, int height, int format, int flags);
int32_t k3dCreatePixelBuffer(const char* name, int size);
bool k3dCopyBufferToBuffer(int32_t sourceRes, int32_t destRes, int xOffset, int yOffset, int width,
                           int height);
bool k3dGetTextureData(int32_t texRes, int* width, int* height, int* compCount, void* data,
                       int bufferSize);
bool k3dGetRenderTargetData(int32_t pipelineRes, const char* targetName, int bufIndex, int* width,
                            int* height, int* compCount, void* data, int bufferSize);
void k3dResizePipelineBuffers(int32_t pipelineRes, int width, int height);
bool k3dSetMaterialUniform(int32_t materialRes, const char* name, float a, float b, float c,
                           float d);
bool k3dSetMaterialArrayUniform(int32_t materialRes, const char* name, const float* values,
                                int count);
bool k3dSetMaterialSampler(int32_t materialRes, const char* samplerName, const char* textureName,
                           int numAnimationFrames, float frameRate, int numLoops);
bool k3dSetMaterialSamplerJson(int32_t materialRes, const veldrin::json::Node* samplers);
void k3dAdvanceAnimatedTextures(float dt);
