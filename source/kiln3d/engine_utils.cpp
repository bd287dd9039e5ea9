/*
 * Wraps the flat engine API in helpers that build resources from memory, turn window positions
 * into rays and picked nodes, and fill resources from folders. Geometry either is serialised into
 * a file image and loaded like any other file, or goes directly into a resource object after its
 * type is checked. Folder loading joins each content folder with the path registered for the
 * resource's type, so those paths must be set before loadUnloadedResources runs. The window
 * functions share one remembered window, which createWindowContext sets and destroyWindowContext
 * clears.
 */
#include "kiln3d/engine_utils.h"

#include <GLFW/glfw3.h>

#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "core/assert.h"
#include "kiln3d/debug_capture.h"
#include "kiln3d/instance_geometry_resource.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/matrix4f.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/voxel_geometry_resource.h"

namespace Kiln3DUtils {
namespace {

using Kiln3D::Matrix4f;
using Kiln3D::Vec4f;

constexpr const char* kUtilsFile = "source/kiln3d/Source/Kiln3DUtils/main";
constexpr int kSkipLoader = 256;
constexpr int kMaxLods = 4;

// The table is built on first use, so it is ready even for a caller that runs during static
// initialisation.
std::map<int, std::string>& typePaths() {
  static std::map<int, std::string> paths;
  return paths;
}

GLFWwindow* contextWindow = nullptr;

// Shifts make the byte order independent of the machine: 5 becomes 05 00 00 00. The detour through
// unsigned keeps the shifts well defined for negative values.
void putInt(std::string& file, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  const char bytes[4] = {static_cast<char>(bits & 0xFF), static_cast<char>((bits >> 8) & 0xFF),
                         static_cast<char>((bits >> 16) & 0xFF),
                         static_cast<char>((bits >> 24) & 0xFF)};
  file.append(bytes, 4);
}

// Little-endian like the file; the engine only runs on such machines.
void putStream(std::string& file, int32_t id, int32_t elemSize, const void* data, int count) {
  putInt(file, id);
  putInt(file, elemSize);
  file.append(static_cast<const char*>(data), static_cast<size_t>(elemSize) * count);
}

// Entry 1 is where the first level ends, so a zero there means that level is empty. Offsets 0, 24,
// 36 describe two levels of 24 and 12 entries and pass; 0, 0, 36 is refused.
bool levelsUsable(const uint32_t* vertexOffsets, const uint32_t* indexOffsets, int numLods) {
  // The resource keeps at most four levels (five offsets).
  if (numLods < 1 || numLods > kMaxLods || !vertexOffsets || !indexOffsets) return false;
  return vertexOffsets[1] != 0 && indexOffsets[1] != 0;
}

template <typename T>
T* addedResource(int type, const char* name) {
  const int32_t handle = k3dAddResource(type, name, kSkipLoader);
  if (handle == 0) return nullptr;
  Kiln3D::Resource* res = Kiln3D::Modules::resMan().resolveResHandle(static_cast<uint32_t>(handle));
  // The downcast relies on this type check. An unresolved handle or a resource of another type
  // gives null instead of a wrongly typed pointer.
  return res && res->getType() == type ? static_cast<T*>(res) : nullptr;
}

// A resource name from outside must stay below the content folders.
bool isPlainRelativePath(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  size_t start = 0;
  // The bound includes the end of the string, so a trailing separator yields one last empty part
  // and is refused. "a/b.txt" passes, while "a//b", "a/" and "a/../b" fail.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part.empty() || part == "..") return false;
    start = end + 1;
  }
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string geometryFile(int numVertices, int numTriangleIndices, const float* positions,
                         const uint32_t* indices, const int16_t* normals, const int16_t* tangents,
                         const int16_t* bitangents, const float* texCoords1,
                         const float* texCoords2) {
  const bool withTangents = tangents && bitangents;
  // The count is written ahead of the streams, so it must match the conditions under which they
  // are appended below. Positions, normals, both tangent arrays and one texture set give 1 + 1 + 2
  // + 1 = 5.
  const int32_t streamCount =
      1 + (normals ? 1 : 0) + (withTangents ? 2 : 0) + (texCoords1 ? 1 : 0) + (texCoords2 ? 1 : 0);
  std::string file = "H3DG";
  putInt(file, 5);
  putInt(file, 0);
  putInt(file, streamCount);
  putInt(file, numVertices);
  // Element sizes follow the array types: three floats take 12 bytes, three 16-bit integers 6 and
  // two floats 8. Each input array must hold numVertices such elements.
  putStream(file, 0, 12, positions, numVertices);
  if (normals) putStream(file, 1, 6, normals, numVertices);
  if (withTangents) {
    putStream(file, 2, 6, tangents, numVertices);
    putStream(file, 3, 6, bitangents, numVertices);
  }
  if (texCoords1) putStream(file, 6, 8, texCoords1, numVertices);
  if (texCoords2) putStream(file, 7, 8, texCoords2, numVertices);
  putInt(file, numTriangleIndices);
  file.append(reinterpret_cast<const char*>(indices), sizeof(uint32_t) * numTriangleIndices);
  putInt(file, 0);
  return file;
}

int32_t createGeometryResource(const char* name, int numVertices, int numTriangleIndices,
                               const float* positions, const uint32_t* indices,
                               const int16_t* normals, const int16_t* tangents,
                               const int16_t* bitangents, const float* texCoords1,
                               const float* texCoords2) {
  if (numVertices <= 0 || numTriangleIndices <= 0 || !positions || !indices) return 0;
  // The resource is added before the file image is built, so a refused name costs no
  // serialisation.
  const int32_t handle = k3dAddResource(2, name, kSkipLoader);
  if (handle == 0) return 0;
  const std::string file = geometryFile(numVertices, numTriangleIndices, positions, indices,
                                        normals, tangents, bitangents, texCoords1, texCoords2);
  k3dLoadResource(handle, file.data(), static_cast<int>(file.size()));
  return handle;
}

int32_t createInstanceGeometryResource(const char* name, const float* vertices,
                                       const uint32_t* vertexOffsets, const uint32_t* indices,
                                       const uint32_t* indexOffsets, int numLods) {
  // Checked before anything is added, so bad offsets leave no empty resource behind under this
  // name.
  if (!levelsUsable(vertexOffsets, indexOffsets, numLods)) return 0;
  auto* res = addedResource<Kiln3D::InstanceNodeGeometryResource>(11, name);
  if (!res) return 0;
  res->loadData(reinterpret_cast<const Kiln3D::VoxelVertex*>(vertices), vertexOffsets, indices,
                indexOffsets, numLods);
  return static_cast<int32_t>(res->getHandle());
}

int32_t createVoxelGeometryResource(const char* name, const void* vertices,
                                    const uint32_t* vertexOffsets, const uint32_t* indices,
                                    const uint32_t* indexOffsets, int numLods) {
  if (!levelsUsable(vertexOffsets, indexOffsets, numLods)) return 0;
  auto* res = addedResource<Kiln3D::VoxelGeometryResource>(10, name);
  if (!res) return 0;
  res->loadData(static_cast<const Kiln3D::VoxelVertex*>(vertices), vertexOffsets, indices,
                indexOffsets, numLods);
  return static_cast<int32_t>(res->getHandle());
}

uint32_t createRenderBuffer(int width, int height, int format, bool depth, int numColBufs,
                            int samples, int mipLevels) {
  // Any other format raises the assertion and, where execution continues after it, yields 0
  // without reaching the device.
  if (format != 1 && format != 6) {
    veldrin::core::FailAssertion("0", kUtilsFile, __LINE__);
    return 0;
  }
  return Kiln3D::Modules::renderDevice().createRenderBuffer(
      static_cast<uint32_t>(width), static_cast<uint32_t>(height), format, depth,
      static_cast<uint32_t>(numColBufs), static_cast<uint32_t>(samples),
      static_cast<uint32_t>(mipLevels), false);
}

// Any output pointer may be null, and that component is then not written.
void pickRay(int32_t cameraNode, float nx, float ny, float* ox, float* oy, float* oz, float* dx,
             float* dy, float* dz) {
  // Maps 0 to 1 onto the clip range -1 to 1: 0.5 becomes 0 and 0.25 becomes -0.5.
  const float cx = 2.0f * nx - 1.0f;
  const float cy = 2.0f * ny - 1.0f;
  // The absolute matrix first: reading it updates a dirty scene, and with it
  // the camera's projection.
  const float* absolute = nullptr;
  k3dGetNodeTransMats(cameraNode, nullptr, &absolute);
  Matrix4f projection;
  k3dGetCameraProjMat(cameraNode, projection.x);
  Matrix4f camera;
  if (absolute) std::memcpy(camera.x, absolute, sizeof camera.x);
  const Matrix4f view = camera.inverted();
  const Matrix4f unproject = (projection * view).inverted();
  // Clip depths -1 and 1 are the near and far planes in OpenGL. Unprojecting both gives two points
  // on the ray, which are positions only after the division by w.
  Vec4f p0 = unproject * Vec4f{cx, cy, -1.0f, 1.0f};
  Vec4f p1 = unproject * Vec4f{cx, cy, 1.0f, 1.0f};
  p0 = {p0.x / p0.w, p0.y / p0.w, p0.z / p0.w, 1.0f};
  p1 = {p1.x / p1.w, p1.y / p1.w, p1.z / p1.w, 1.0f};
  if (dx) *dx = p1.x - p0.x;
  if (dy) *dy = p1.y - p0.y;
  if (dz) *dz = p1.z - p0.z;

  // The matrix is column-major, so elements 12 to 14 hold the camera's position, where the ray
  // starts unless the branch below shifts it.
  float origin[3] = {camera.x[12], camera.x[13], camera.x[14]};
  if (k3dGetNodeParamI(cameraNode, 613) == 1) {
    // Here the start slides across the view rectangle with the window position. With a width of 20
    // and nx = 0.75, cx is 0.5 and the start moves 5 units along the camera's x axis.
    const float w = k3dGetNodeParamF(cameraNode, 604, 0) - k3dGetNodeParamF(cameraNode, 603, 0);
    const float h = k3dGetNodeParamF(cameraNode, 606, 0) - k3dGetNodeParamF(cameraNode, 605, 0);
    Matrix4f rotationOnly = view;
    // With the translation cleared, the inverse just rotates the offset into world space.
    // Otherwise the camera's position, already in origin, would be added a second time.
    rotationOnly.x[12] = rotationOnly.x[13] = rotationOnly.x[14] = 0.0f;
    const Vec4f offset = rotationOnly.inverted() * Vec4f{cx * w * 0.5f, cy * h * 0.5f, 0.0f, 1.0f};
    origin[0] += offset.x;
    origin[1] += offset.y;
    origin[2] += offset.z;
  }
  if (ox) *ox = origin[0];
  if (oy) *oy = origin[1];
  if (oz) *oz = origin[2];
}

int32_t nodeAtScreenPos(int32_t cameraNode, float nx, float ny) {
  float o[3] = {}, d[3] = {};
  pickRay(cameraNode, nx, ny, &o[0], &o[1], &o[2], &d[0], &d[1], &d[2]);
  const int sceneId = k3dGetNodeSceneId(cameraNode);
  if (sceneId < 0) return 0;
  // The cast has to come before the result query below, which reads entry 0 of what it found. No
  // hit gives 0.
  if (k3dCastRay(k3dGetSceneRootNode(sceneId), o[0], o[1], o[2], d[0], d[1], d[2], 1, 0) == 0)
    return 0;
  int32_t node = 0;
  k3dGetCastRayResult(sceneId, 0, &node, nullptr, nullptr, nullptr);
  return node;
}

// Asking for an unknown type inserts an empty path. The pointer stays valid until that type's path
// is set again, since map entries do not move when others are added.
const char* resourceTypePath(int type) { return typePaths()[type].c_str(); }

void setResourceTypePath(int type, const char* path) {
  typePaths()[type] = trimPath(path ? path : "");
}

bool loadUnloadedResources(const char* contentDirs) {
  std::vector<std::string> dirs;
  const std::string all = contentDirs ? contentDirs : "";
  // Splits at each bar and ends each non-empty folder with one slash: "data/|mods" gives "data/"
  // and "mods/". An empty part stays empty, because a lone slash would mean the root of the file
  // system.
  for (size_t start = 0;;) {
    const size_t bar = all.find('|', start);
    std::string dir = trimPath(all.substr(start, bar == std::string::npos ? bar : bar - start));
    if (!dir.empty()) dir += '/';
    dirs.push_back(dir);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }

  bool result = true;
  std::vector<char> buffer;
  // The query restarts from 0 each round, so every path through the body must call
  // k3dLoadResource; skipping it would return the same resource forever.
  for (int32_t res = k3dQueryUnloadedResource(0); res != 0; res = k3dQueryUnloadedResource(0)) {
    const std::string& typePath = typePaths()[k3dGetResType(res)];
    const std::string name = k3dGetResName(res);
    std::ifstream file;
    if (isPlainRelativePath(name)) {
      for (const std::string& dir : dirs) {
        file.open(dir + typePath + "/" + name, std::ios::binary);
        if (file.is_open()) break;
        // The failed open leaves the stream's fail bit set; it is cleared before the next folder
        // is tried.
        file.clear();
      }
    }
    std::streamoff size = 0;
    if (file.is_open()) {
      file.seekg(0, std::ios::end);
      size = file.tellg();
      file.seekg(0, std::ios::beg);
    }
    // A missing, refused or empty file loads the resource without data, so
    // the query moves on to the next one.
    if (size <= 0 || size > INT32_MAX) {
      k3dLoadResource(res, nullptr, 0);
      result = false;
      continue;
    }
    // The buffer only grows and is reused. After a 900-byte file, a 100-byte one leaves old bytes
    // behind it, which is why the size is passed along.
    if (buffer.size() < static_cast<size_t>(size)) buffer.resize(static_cast<size_t>(size));
    if (!file.read(buffer.data(), size)) {
      k3dLoadResource(res, nullptr, 0);
      result = false;
      continue;
    }
    // The load stands left of &&, so it still runs once an earlier resource has failed.
    result = k3dLoadResource(res, buffer.data(), static_cast<int>(size)) && result;
  }
  return result;
}

bool createWindowContext(GLFWwindow* window) {
  if (!window) return false;
  glfwMakeContextCurrent(window);
  // The window is remembered only once GLFW reports its context as current. A failure leaves the
  // previously remembered window in place.
  if (glfwGetCurrentContext() != window) return false;
  contextWindow = window;
  return true;
}

void destroyWindowContext() {
  if (!contextWindow) return;
  // This detaches the context from the calling thread; the window itself stays alive. Afterwards
  // presentBackBuffer does nothing until another context is set up.
  glfwMakeContextCurrent(nullptr);
  contextWindow = nullptr;
}

void presentBackBuffer() {
  if (contextWindow) glfwSwapBuffers(contextWindow);
}

void resetDeviceStateCache() { Kiln3D::Modules::renderDevice().resetStates(); }

std::string trimPath(const std::string& path) {
  size_t begin = 0;
  while (begin < path.size() && isBlank(path[begin])) ++begin;
  size_t end = path.size();
  // Stopping at begin keeps an all-blank string from running past its start. " models/ " becomes
  // "models" and "/" becomes empty, while inner blanks and a leading slash before other text stay.
  while (end > begin && (path[end - 1] == '/' || path[end - 1] == '\\' || isBlank(path[end - 1])))
    --end;
  return path.substr(begin, end - begin);
}

void beginDebugCapture() { Kiln3D::Modules::renderDevice().debugCapture().beginCapture(); }

}  // namespace Kiln3DUtils
