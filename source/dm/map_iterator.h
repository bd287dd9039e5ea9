#pragma once

#include <cstdint>
#include <utility>

#include "core/assert.h"

namespace veldrin::dm {

inline constexpr const char* kMapIteratorSourceFile = "source/dm/map_iterator";

// An iterator over a dm::Map that stays safe while the map changes. It
// never uses its table position after the map's generation stamp moved:
// it goes on from the map's resume position if that holds the key it stood
// on (the entry just before it was removed), else from its key while the
// table kept its layout, and ends otherwise. A walk over a changing map
// thus goes on from the same key or stops early, and never meets an entry
// twice.
// The holder keeps the map alive.
template <typename M>
class MapIterator {
 public:
  using Key = typename M::Key;
  using Entry = std::pair<const Key, typename M::Value>;
  using Position = typename M::Position;

  MapIterator(const M& map, Position position)
      : _map(&map), _generation(map.GetLastModified()), _layout(map.GetLayoutStamp()), _key() {
    SetPosition(position);
  }

  bool operator==(const MapIterator& other) const {
    Resync();
    other.Resync();
    if (_isEnd || other._isEnd) return _isEnd == other._isEnd;
    return _it == other._it;
  }
  bool operator!=(const MapIterator& other) const { return !(*this == other); }

  // A copy: it stays valid whatever happens to the map.
  Entry operator*() const {
    Resync();
    ASSERT_AT(!_isEnd, kMapIteratorSourceFile, __LINE__);
    return *_it;
  }
  // Into the map's storage: valid until the next insertion or removal.
  const Entry* operator->() const {
    Resync();
    ASSERT_AT(!_isEnd, kMapIteratorSourceFile, __LINE__);
    return &*_it;
  }
  MapIterator& operator++() {
    ASSERT_AT(!_isEnd, kMapIteratorSourceFile, __LINE__);
    Resync();
    if (_isEnd) return *this;
    SetPosition(std::next(_it));
    return *this;
  }

 private:
  bool IsOutOfDate() const { return !_isEnd && _generation != _map->GetLastModified(); }

  void Resync() const {
    if (_isEnd || _generation == _map->GetLastModified()) return;
    const Position end = _map->GetContainer().end();
    const auto& resume = _map->GetResumePosition();
    // Past the resume position, the entry of the key it stood on: a walk
    // whose body adds an entry or gives one a new value goes on from there,
    // unless the table was rehashed, which reorders every entry.
    if (_layout != _map->GetLayoutStamp()) {
      _it = end;
    } else if (resume && *resume != end && (*resume)->first == _key) {
      _it = *resume;
    } else {
      _it = _map->GetContainer().find(_key);
    }
    _isEnd = _it == end;
    _generation = _map->GetLastModified();
    if (!_isEnd) _key = _it->first;
  }

  void SetPosition(Position position) {
    ASSERT_AT(!IsOutOfDate(), kMapIteratorSourceFile, __LINE__);
    _isEnd = position == _map->GetContainer().end();
    _it = position;
    if (!_isEnd) _key = _it->first;
  }

  // Resynchronisation also updates iterators held as const.
  const M* _map;
  mutable bool _isEnd = true;
  mutable int32_t _generation;
  // The map's layout stamp when the walk began: positions of another
  // layout are not in the same order.
  uint32_t _layout;
  mutable Key _key;
  mutable Position _it;
};

}  // namespace veldrin::dm
