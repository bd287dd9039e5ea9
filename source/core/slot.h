#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <boost/container/flat_map.hpp>
#include <boost/container/flat_set.hpp>

#include "core/guard.h"
#include "core/timeline_counter_guard.h"

namespace veldrin::core {

// A named event source. Registering returns a guard whose release
// unregisters; registrations and releases made while firing take effect when
// the outermost firing ends. A callback may fire the slot again: the nested
// firing walks the same callbacks. Each firing is charged to a timeline
// counter named after the slot. Owned by one thread. The callbacks live in a
// shared state, so a guard released after the slot is gone finds nothing to
// remove, and a slot destroyed by one of its callbacks finishes that firing.
template <typename T>
class Slot {
 public:
  using Callback = std::function<void(const T&)>;

  // `name` has static storage: it also names the timeline counter.
  explicit Slot(const char* name) : _state(std::make_shared<State>(name)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  Guard Register(Callback callback) {
    State& state = *_state;
    const int id = state.nextId++;
    (state.firing ? state.added : state.callbacks).emplace(id, std::move(callback));
    return Guard([weak = std::weak_ptr<State>(_state), id] {
      if (const std::shared_ptr<State> state = weak.lock()) state->Unregister(id);
    });
  }

  // Called by the guards' release only.
  void Unregister(int id) { _state->Unregister(id); }

  // Callbacks run in registration order. One that throws still leaves the
  // slot consistent: the deferred changes are applied before it propagates.
  void Fire(const T& value) {
    if (_state->callbacks.empty()) {
      // Nothing is called, so nothing can free the slot or change it; the
      // counter is charged all the same.
      perfmon::TimelineCounterGuard counter(_state->name);
      return;
    }
    FireCallbacks(value);
  }

  // Drops every callback; during a firing none is called after this.
  void Clear() {
    State& state = *_state;
    if (!state.firing) {
      state.callbacks.clear();
      return;
    }
    // The walk in progress still reads the entries.
    for (const auto& entry : state.callbacks) state.removed.insert(entry.first);
    state.added.clear();
  }

 private:
  // Apart, so that a slot nobody listens to costs a short call.
  [[gnu::noinline]] void FireCallbacks(const T& value) {
    // Held here: a callback may destroy the slot.
    const std::shared_ptr<State> state = _state;
    perfmon::TimelineCounterGuard counter(state->name);
    ++state->firing;
    try {
      for (auto& [id, callback] : state->callbacks) {
        if (state->removed.find(id) != state->removed.end()) continue;
        callback(value);
      }
    } catch (...) {
      state->FinishFiring();
      throw;
    }
    state->FinishFiring();
  }

  struct State {
    explicit State(const char* slotName) : name(slotName) {}

    void Unregister(int id) {
      if (!firing) {
        callbacks.erase(id);
      } else if (added.erase(id) == 0) {
        removed.insert(id);
      }
    }

    void FinishFiring() {
      if (--firing > 0) return;
      for (int id : removed) callbacks.erase(id);
      for (auto& entry : added) callbacks.insert(std::move(entry));
      added.clear();
      removed.clear();
    }

    const char* name;
    // Depth of the firings under way.
    int firing = 0;
    int nextId = 1;
    boost::container::flat_map<int, Callback> callbacks;
    boost::container::flat_map<int, Callback> added;
    boost::container::flat_set<int> removed;
  };

  std::shared_ptr<State> _state;
};

}  // namespace veldrin::core
