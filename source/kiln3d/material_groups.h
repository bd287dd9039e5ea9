#pragma once

#include <cstdint>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "kiln3d/render_queues.h"

namespace Kiln3D {

class Resource;

// A pass skips a record when it names a filter and the record's flags hold
// all of its bits.
inline bool filteredOut(uint8_t flags, uint32_t filter) {
  return filter != 0 && (flags & filter) == filter;
}

// The queues of the visible cells of one context, grouped by material for
// one pass. Groups come in the order their materials are first met in the
// cells' order (within a cell by resource handle), so a pass draws the same
// way in every run. The pointers stay valid until the queues change.
// Members are kept from pass to pass: a pass of known materials allocates
// nothing.
class MaterialGroups {
 public:
  template <typename T>
  struct Group {
    Resource* material = nullptr;
    std::vector<T*> lists;  // in cell order
  };
  using RecordGroup = Group<std::vector<DrawRecord>>;
  using InstanceGroup = Group<InstanceSurface>;

  // A missing cell contributes nothing; nothing is created in the queues.
  void gather(ContextSurfaces& grids, const std::vector<int32_t>& cells);

  size_t meshGroupCount() const { return _mesh.order.size(); }
  const RecordGroup& meshGroup(size_t i) const { return _mesh.groups[_mesh.order[i]]; }
  size_t lineGroupCount() const { return _line.order.size(); }
  const RecordGroup& lineGroup(size_t i) const { return _line.groups[_line.order[i]]; }
  size_t instanceGroupCount() const { return _instance.order.size(); }
  const InstanceGroup& instanceGroup(size_t i) const {
    return _instance.groups[_instance.order[i]];
  }

 private:
  template <typename T>
  struct Kind {
    struct Slot {
      uint32_t index;
      uint32_t pass;  // the pass that last used the group
    };
    absl::flat_hash_map<Resource*, Slot> slots;
    std::vector<Group<T>> groups;
    std::vector<uint32_t> order;  // this pass's groups, first met first
    void begin(bool forget);
    void append(Resource* material, T* list, uint32_t pass);
  };
  // One queue entry of a cell, put in a stable order before it is appended.
  struct Entry {
    uint32_t materialHandle;
    uint32_t geometryHandle;
    float modelScale;
    Resource* material;
    void* list;
  };
  template <typename Map, typename T>
  void appendCell(Map& map, Kind<T>& kind);

  Kind<std::vector<DrawRecord>> _mesh;
  Kind<std::vector<DrawRecord>> _line;
  Kind<InstanceSurface> _instance;
  std::vector<Entry> _cellEntries;
  uint32_t _pass = 0;
};

}  // namespace Kiln3D
