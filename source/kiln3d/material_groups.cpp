/*
 * Collects the surface lists of the given cells into one group per material for a pass. gather
 * raises the pass number, starts each kind afresh and appends the cells in order; groups persist,
 * and a stamp tells which belong to this pass.
 */
#include "kiln3d/material_groups.h"

#include <algorithm>
#include <tuple>

#include "kiln3d/resource.h"

namespace Kiln3D {

namespace {

uint32_t handleOf(const Resource* resource) { return resource ? resource->getHandle() : 0; }

}  // namespace

template <typename T>
void MaterialGroups::Kind<T>::begin(bool forget) {
  // Materials that went away would otherwise pile up.
  if (forget || slots.size() > 2 * order.size() + 64) {
    // Slots hold indices into groups, so both go together. The limit uses the previous pass's
    // order: after 10 used groups, more than 84 slots trigger this.
    slots.clear();
    groups.clear();
  }
  order.clear();
}

template <typename T>
void MaterialGroups::Kind<T>::append(Resource* material, T* list, uint32_t pass) {
  auto found = slots.find(material);
  if (found == slots.end()) {
    // Stamped 0, which no pass uses, so the check below treats the group as new.
    found = slots.emplace(material, Slot{static_cast<uint32_t>(groups.size()), 0}).first;
    groups.emplace_back();
    groups.back().material = material;
  }
  Slot& slot = found->second;
  Group<T>& group = groups[slot.index];
  // First use in this pass: drops the old list pointers and records the group once in the order.
  if (slot.pass != pass) {
    slot.pass = pass;
    group.lists.clear();
    order.push_back(slot.index);
  }
  group.lists.push_back(list);
}

template <typename Map, typename T>
void MaterialGroups::appendCell(Map& map, Kind<T>& kind) {
  if (map.empty()) return;
  _cellEntries.clear();
  for (auto& [key, list] : map)
    _cellEntries.push_back(
        {handleOf(key.material), handleOf(key.geometry), key.modelScale, key.material, &list});
  // The maps' own order follows addresses; handles are the same every run.
  if (_cellEntries.size() > 1) {
    std::sort(_cellEntries.begin(), _cellEntries.end(), [](const Entry& a, const Entry& b) {
      return std::tie(a.materialHandle, a.geometryHandle, a.modelScale) <
             std::tie(b.materialHandle, b.geometryHandle, b.modelScale);
    });
  }
  for (const Entry& entry : _cellEntries)
    kind.append(entry.material, static_cast<T*>(entry.list), _pass);
}

void MaterialGroups::gather(ContextSurfaces& grids, const std::vector<int32_t>& cells) {
  // After a wrap, old passes' stamps could pass for this one.
  const bool wrapped = ++_pass == 0;
  // Skips 0, the stamp of unused slots.
  if (wrapped) _pass = 1;
  _mesh.begin(wrapped);
  _line.begin(wrapped);
  _instance.begin(wrapped);
  for (int32_t cell : cells) {
    const auto found = grids.find(cell);
    if (found == grids.end()) continue;
    GridSurfaces& surfaces = found->second;
    appendCell(surfaces.singularSurfaces, _mesh);
    appendCell(surfaces.lineSurfaces, _line);
    appendCell(surfaces.instanceSurfaces, _instance);
  }
}

}  // namespace Kiln3D
