#pragma once

#include <cstdint>
#include <utility>

#include <boost/smart_ptr/intrusive_ptr.hpp>

#include "dm/store.h"

namespace veldrin::dm {

// Whether a buffered trace that only takes note has heard of a change since
// it was made or last cleared. Such a trace hears of a change either by a
// note of its own, when the store walks its object's list, or through the
// count of changes the store keeps on that list instead of walking it.
class TraceNotes {
 public:
  using List = boost::intrusive_ptr<Store::TraceList>;

  // From now on, the changes counted on the object's `list`.
  void Attach(List list) {
    _seen = list->changes;
    _list = std::move(list);
  }
  void Note() { _noted = true; }
  bool Pending() const { return _noted || (_list && _list->changes != _seen); }
  void Clear() {
    _noted = false;
    if (_list) _seen = _list->changes;
  }

 private:
  // Held: the store lets go of the list when the object goes or tracing
  // ends, and counts no more changes on it then.
  List _list;
  uint64_t _seen = 0;
  bool _noted = false;
};

}  // namespace veldrin::dm
