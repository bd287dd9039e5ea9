#pragma once

#include <cstdint>
#include <string>

struct GLFWwindow;

// Geometry from memory, render buffers, picking, loading resources from
// folders and the window's GL context, over the flat API. Client thread
// only; the path table and the window are process-wide.
namespace Kiln3DUtils {

// The H3DG version 5 file createGeometryResource loads: no joints, no morph
// targets, the streams that are given.
std::string geometryFile(int numVertices, int numTriangleIndices, const float* positions,
                         const uint32_t* indices, const int16_t* normals, const int16_t* tangents,
                         const int16_t* bitangents, const float* texCoords1,
                         const float* texCoords2);

// Any of the last five arrays may be null; tangents count only with
// bitangents. 0 for no vertices or no indices.
int32_t createGeometryResource(const char* name, int numVertices, int numTriangleIndices,
                               const float* positions, const uint32_t* indices,
                               const int16_t* normals, const int16_t* tangents,
                               const int16_t* bitangents, const float* texCoords1,
                               const float* texCoords2);
// The offsets arrays hold numLods + 1 cumulative starts; 1 to 4 levels.
int32_t createInstanceGeometryResource(const char* name, const float* vertices,
                                       const uint32_t* vertexOffsets, const uint32_t* indices,
                                       const uint32_t* indexOffsets, int numLods);
// vertices: 44-byte voxel vertices.
int32_t createVoxelGeometryResource(const char* name, const void* vertices,
                                    const uint32_t* vertexOffsets, const uint32_t* indices,
                                    const uint32_t* indexOffsets, int numLods);
// format 1 (8-bit colour) or 6 (32-bit float RGBA) only.
uint32_t createRenderBuffer(int width, int height, int format, bool depth, int numColBufs,
                            int samples, int mipLevels);

// The ray through the window position (nx, ny), each 0 to 1; the direction
// runs from the near to the far plane, not normalised.
void pickRay(int32_t cameraNode, float nx, float ny, float* ox, float* oy, float* oz, float* dx,
             float* dy, float* dz);
int32_t nodeAtScreenPos(int32_t cameraNode, float nx, float ny);

const char* resourceTypePath(int type);
void setResourceTypePath(int type, const char* path);
// contentDirs: folders joined by '|', tried in order. False when any
// resource had no file (it is loaded without data) or failed to load.
bool loadUnloadedResources(const char* contentDirs);

// The window comes from the facade, which made it with GLFW.
bool createWindowContext(GLFWwindow* window);
void destroyWindowContext();
void presentBackBuffer();
// The render device forgets the states it believes set, so the next draw
// sets them all again (the statistics overlay draws after foreign GL work).
void resetDeviceStateCache();

// Leading blanks, then trailing slashes, backslashes and blanks, go.
std::string trimPath(const std::string& path);

// One frame of the render device's debug capture.
void beginDebugCapture();

}  // namespace Kiln3DUtils
