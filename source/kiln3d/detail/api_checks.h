#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "kiln3d/modules.h"
#include "kiln3d/resource.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/scene_node.h"

// Handle checks shared by the flat API's files; included only there.
namespace Kiln3D::detail {

constexpr int32_t kAnyType = -1;
constexpr int32_t kFailedParamI = std::numeric_limits<int32_t>::min();

// The string getters answer by value; the pointer handed out stays valid
// until the next string getter.
const char* keepText(std::string text);

// NaN with every bit set, the API's float failure.
float failedFloat();

// The resource of the handle when it has the type (or any type); else the
// invalid-handle report under functionName and null.
Resource* checkedRes(int32_t handle, int32_t type, const char* functionName);

SceneNode* checkedNode(int32_t handle, int32_t type, const char* functionName);

// The scene of an id the caller passes as it is; an unknown id is logged,
// not asserted, and gives null.
Scene* checkedScene(int sceneId, const char* functionName);

template <typename T>
T* checkedRes(int32_t handle, const char* functionName) {
  return static_cast<T*>(checkedRes(handle, T::kType, functionName));
}

inline uint32_t handleBits(int32_t handle) { return static_cast<uint32_t>(handle); }

}  // namespace Kiln3D::detail
