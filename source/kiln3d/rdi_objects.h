#pragma once

#include <cstdint>

#include <absl/container/node_hash_map.h>

#include "kiln3d/assert_files.h"
#include "kiln3d/handle_counters.h"

namespace Kiln3D {

// One kind of render-device object by id. Records stay where they are when
// others are added (callers keep references across creations).
template <typename T>
class RDIObjects {
 public:
  // 0 once the handle counter is used up.
  uint32_t add(const T& record) {
    const uint32_t id = takeResourceHandle();
    if (id != 0) _objects.emplace(id, record);
    return id;
  }
  T& getRef(uint32_t id) {
    const auto i = _objects.find(id);
    const auto end = _objects.end();
    KILN3D_ASSERT(i != end, kRendererBaseFile);
    return i->second;
  }
  void remove(uint32_t id) {
    const auto i = _objects.find(id);
    const auto end = _objects.end();
    KILN3D_ASSERT(i != end, kRendererBaseFile);
    if (i != end) _objects.erase(i);
  }
  bool contains(uint32_t id) const { return _objects.contains(id); }
  size_t size() const { return _objects.size(); }

 private:
  absl::node_hash_map<uint32_t, T> _objects;
};

}  // namespace Kiln3D
