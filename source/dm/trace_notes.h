#pragma once

#include <cstdint>

#include "dm/store.h"

namespace veldrin::dm {

// Whether a buffered trace that only takes note has heard of a change since
// it was made or last cleared. Such a trace hears of a change either by a
// note of its own, when the store walks its object's list, or through the
// count of changes the store keeps on that list instead of walking it.
class TraceNotes {
 public:
  using List = Store::TraceList;

  TraceNotes() = default;
  TraceNotes(const TraceNotes&) = delete;
  TraceNotes& operator=(const TraceNotes&) = delete;
  ~TraceNotes() {
    if (!_list) return;
    --_list->noteHolds;
    intrusive_ptr_release(_list);
  }

  // From now on, the changes counted on the object's `list`, which is held
  // meanwhile: the store lets go of it when the object goes or tracing
  // ends, and counts no more changes on it then.
  void Attach(List& list) {
    intrusive_ptr_add_ref(&list);
    ++list.noteHolds;
    _list = &list;
    _seen = list.changes;
  }
  void Note() { _noted = true; }
  bool Pending() const { return _noted || (_list && _list->changes != _seen); }
  void Clear() {
    _noted = false;
    if (_list) _seen = _list->changes;
  }

 private:
  List* _list = nullptr;
  uint64_t _seen = 0;
  bool _noted = false;
};

}  // namespace veldrin::dm
