#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kiln3d/frustum.h"

namespace Kiln3D {

class SceneNode;

// One frame's answers to a scene's queries, kept until the frame ends:
// 30 entries, plus a scratch entry for what is not cached (and for the
// queries that find the cache full). Result vectors keep their capacity.
template <typename R>
class QueryCache {
 public:
  static constexpr int kEntries = 30;

  explicit QueryCache(size_t reserve) {
    for (Entry& entry : _entries) entry.results.reserve(reserve);
  }

  // A used entry for this frustum and filter from a frustum query.
  std::vector<R>* find(const Frustum& frustum, int32_t filter) {
    for (int i = 0; i < _used; ++i) {
      Entry& entry = _entries[i];
      if (entry.subtreeRoot == nullptr && entry.filter == filter && entry.frustum == frustum)
        return &entry.results;
    }
    return nullptr;
  }

  // An emptied entry set up for the query: the next free one when cached
  // and one is left, else the scratch entry.
  std::vector<R>& take(const Frustum& frustum, int32_t filter, bool cached) {
    const int index = (cached && _used < kEntries) ? _used++ : kEntries;
    Entry& entry = _entries[index];
    entry.results.clear();
    entry.frustum = frustum;
    entry.filter = filter;
    entry.subtreeRoot = nullptr;
    _lastFilled = index;
    return entry.results;
  }

  std::vector<R>& takeScratchFor(const SceneNode* subtreeRoot) {
    Entry& entry = _entries[kEntries];
    entry.results.clear();
    entry.subtreeRoot = subtreeRoot;
    _lastFilled = kEntries;
    return entry.results;
  }

  void clear() {
    for (int i = 0; i < _used; ++i) _entries[i].results.clear();
    _used = 0;
    _lastFilled = -1;
  }

  int usedCount() const { return _used; }
  int lastFilled() const { return _lastFilled; }

 private:
  struct Entry {
    Frustum frustum;
    int32_t filter = 0;
    std::vector<R> results;
    const SceneNode* subtreeRoot = nullptr;
  };

  std::array<Entry, kEntries + 1> _entries;
  int _used = 0;
  int _lastFilled = -1;
};

}  // namespace Kiln3D
