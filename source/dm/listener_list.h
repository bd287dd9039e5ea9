#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/stdutil.h"

namespace veldrin::dm {

// A store's weak reference to a listener (a trace or a store trace), with
// the listener's address when what the store tells it only takes note: it
// runs no callback of an owner, so it can neither let a listener go nor
// destroy an object. Such a listener is told without taking a reference,
// which spares a locked instruction, and its wait for all memory traffic
// before it, per notice.
template <typename T>
struct ListenerRef {
  std::weak_ptr<T> weak;
  T* takesNote = nullptr;
  // The listener's address when it runs nothing but callbacks its owner
  // may have left unset: while it has none, a walk passes it over without
  // holding it (the walk's `silent` says which have none).
  T* mayBeSilent = nullptr;
};

// A callback told by one walk may change the owner again, and so start
// another walk of the same list inside the first. The enclosing walks keep
// indices into the list, so only a walk that no other encloses drops
// expired entries; the others pass them over.
template <typename T, typename Allocator = std::allocator<ListenerRef<T>>>
class ListenerList : public std::vector<ListenerRef<T>, Allocator> {
 public:
  using std::vector<ListenerRef<T>, Allocator>::vector;
  // Walks of this list in progress.
  uint32_t walks = 0;
};

// The walk of stdutil::ForEachPrune over a listener list: `action` gets
// every live listener, the expired ones are dropped by moving the last
// unexamined entry into their slot (by the outermost walk only), entries
// appended meanwhile are not visited and stay behind the survivors. A listener is held while its
// action runs unless `kNoteOnly` says the action only takes note and the
// listener does, and a listener that `silent` says has nothing to run is
// passed over, unheld.
namespace detail {

// Counts a walk of a list for as long as it runs, also when an action
// throws.
class CountedWalk {
 public:
  explicit CountedWalk(uint32_t& walks) : walks_(walks) { ++walks_; }
  ~CountedWalk() { --walks_; }
  CountedWalk(const CountedWalk&) = delete;
  CountedWalk& operator=(const CountedWalk&) = delete;
  bool Outermost() const { return walks_ == 1; }

 private:
  uint32_t& walks_;
};

struct NeverSilent {
  template <typename T>
  bool operator()(const T&) const {
    return false;
  }
};

// Runs `action` on the listener of `ref` and says whether it was live.
template <bool kNoteOnly, typename T, typename Action, typename Silent>
bool VisitListener(ListenerRef<T>& ref, Action& action, const Silent& silent) {
  if (kNoteOnly && ref.takesNote && !ref.weak.expired()) {
    action(*ref.takesNote);
    return true;
  }
  if (ref.mayBeSilent && !ref.weak.expired() && silent(*ref.mayBeSilent)) return true;
  std::shared_ptr<T> held = ref.weak.lock();
  if (!held) return false;
  action(*held);
  return true;
}

// The walk from the first expired entry on, at `i`, of a list that had
// `length` entries when the walk began: it is pruned as it goes. Apart, so
// that the usual walk stays small.
template <bool kNoteOnly, typename T, typename Allocator, typename Action, typename Silent>
[[gnu::noinline]] void ForEachListenerPruning(ListenerList<T, Allocator>& list, size_t i,
                                              size_t length, Action& action, const Silent& silent) {
  stdutil::PruneFrom(list, i, length, [&action, &silent](ListenerRef<T>& ref) {
    return VisitListener<kNoteOnly>(ref, action, silent);
  });
}

}  // namespace detail

template <bool kNoteOnly, typename T, typename Allocator, typename Action,
          typename Silent = detail::NeverSilent>
void ForEachListener(ListenerList<T, Allocator>& list, Action&& action,
                     const Silent& silent = Silent()) {
  // Entries an action appends are not visited.
  const size_t length = list.size();
  const detail::CountedWalk walk(list.walks);
  // Until the first expired entry nothing moves.
  for (size_t i = 0; i < length; ++i) {
    if (!detail::VisitListener<kNoteOnly>(list[i], action, silent) && walk.Outermost()) {
      detail::ForEachListenerPruning<kNoteOnly>(list, i, length, action, silent);
      return;
    }
  }
}

}  // namespace veldrin::dm
