#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "simulation/jobs/path_node.h"

namespace veldrin::simulation {

// The nodes of one search by their subspace's number
// (`phys::Subspace::GetNumber`): pages of slots, made when a number in
// them is first entered. A new search empties only the slots the last one
// filled, so neither a lookup nor a restart allocates or frees.
class PathNodeTable {
 public:
  PathNode* Find(uint32_t number) const {
    const size_t page = number >> kPageBits;
    if (page >= pages_.size() || !pages_[page]) return nullptr;
    return pages_[page][number & kPageMask];
  }
  // The number must not be in the table yet.
  void Insert(uint32_t number, PathNode* node) {
    const size_t page = number >> kPageBits;
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (!pages_[page]) pages_[page] = std::make_unique<PathNode*[]>(kPageSize);
    pages_[page][number & kPageMask] = node;
    used_.push_back(number);
  }
  void Clear() {
    for (uint32_t number : used_) pages_[number >> kPageBits][number & kPageMask] = nullptr;
    used_.clear();
  }
  size_t GetSize() const { return used_.size(); }

 private:
  static constexpr size_t kPageBits = 7;
  static constexpr size_t kPageSize = size_t{1} << kPageBits;
  static constexpr uint32_t kPageMask = kPageSize - 1;

  std::vector<std::unique_ptr<PathNode*[]>> pages_;
  // The numbers entered, so that a clear touches no other slot.
  std::vector<uint32_t> used_;
};

}  // namespace veldrin::simulation
