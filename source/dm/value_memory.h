#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "csg/transform.h"
#include "dm/memory_profile.h"

namespace veldrin::json {
class Node;
}

namespace veldrin::dm {

// The entry of one value held inside a data-model object, keyed by the
// value's own address. Fixed-size values count their size, regions the
// boxes their array has room for, strings their reserved characters.
template <typename T, typename = void>
struct ValueMemory;

template <typename T>
void AddMemoryProfile(const T& value, MemoryProfile& profile) {
  ValueMemory<T>::Add(value, profile);
}

namespace detail {
template <typename T>
void SetValueEntry(const char* word, const T& value, uint64_t bytes, MemoryProfile& profile) {
  profile[word][&value] = bytes;
}
}  // namespace detail

#define VELDRIN_DM_FIXED_SIZE_MEMORY(T, WORD)                 \
  template <>                                                 \
  struct ValueMemory<T> {                                     \
    static void Add(const T& value, MemoryProfile& profile) { \
      detail::SetValueEntry(WORD, value, sizeof(T), profile); \
    }                                                         \
  };
VELDRIN_DM_FIXED_SIZE_MEMORY(int, "int")
VELDRIN_DM_FIXED_SIZE_MEMORY(float, "float")
VELDRIN_DM_FIXED_SIZE_MEMORY(double, "double")
VELDRIN_DM_FIXED_SIZE_MEMORY(bool, "bool")
VELDRIN_DM_FIXED_SIZE_MEMORY(csg::Point3i, "point3")
VELDRIN_DM_FIXED_SIZE_MEMORY(csg::Point3, "point3f")
VELDRIN_DM_FIXED_SIZE_MEMORY(csg::Cube3i, "cube3")
VELDRIN_DM_FIXED_SIZE_MEMORY(csg::Cube3, "cube3f")
VELDRIN_DM_FIXED_SIZE_MEMORY(csg::Transform, "transform")
#undef VELDRIN_DM_FIXED_SIZE_MEMORY

template <typename S, int D>
struct ValueMemory<csg::Region<S, D>> {
  static constexpr const char* Word() {
    if constexpr (std::is_integral_v<S>) {
      return D == 2 ? "region2" : "region3";
    } else {
      return D == 2 ? "region2f" : "region3f";
    }
  }
  static void Add(const csg::Region<S, D>& value, MemoryProfile& profile) {
    static_assert(D == 2 || D == 3, "only planar and solid regions are held in boxes");
    const uint64_t boxes = value.GetContents().capacity();
    detail::SetValueEntry(
        Word(), value, sizeof(value) + boxes * sizeof(typename csg::Region<S, D>::Cube), profile);
  }
};

template <>
struct ValueMemory<std::string> {
  static void Add(const std::string& value, MemoryProfile& profile) {
    detail::SetValueEntry("string", value, value.capacity(), profile);
  }
};

// The whole document's nodes and texts.
template <>
struct ValueMemory<json::Node> {
  static void Add(const json::Node& value, MemoryProfile& profile);
};

// Enumerations add nothing.
template <typename T>
struct ValueMemory<T, std::enable_if_t<std::is_enum_v<T>>> {
  static void Add(const T&, MemoryProfile&) {}
};

// The pointer object; the referenced object adds its own entries (set
// again if the store's walk reaches it too).
template <typename X>
struct ValueMemory<std::shared_ptr<X>> {
  static void Add(const std::shared_ptr<X>& value, MemoryProfile& profile) {
    detail::SetValueEntry("shared_ptr", value, sizeof(value), profile);
    if (value) value->GetMemoryProfile(profile);
  }
};

// The pointer object only; the referenced object is not followed.
template <typename X>
struct ValueMemory<std::weak_ptr<X>> {
  static void Add(const std::weak_ptr<X>& value, MemoryProfile& profile) {
    detail::SetValueEntry("weak_ptr", value, sizeof(value), profile);
  }
};

}  // namespace veldrin::dm
