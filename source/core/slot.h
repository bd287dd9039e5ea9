#pragma once

#include <functional>
#include <utility>

#include <boost/container/flat_map.hpp>
#include <boost/container/flat_set.hpp>

#include "core/assert.h"
#include "core/assert_sites.h"
#include "core/guard.h"
#include "core/timeline_counter_guard.h"

namespace veldrin::core {

// A named event source. Registering returns a guard whose release
// unregisters; registrations and releases made while firing take effect when
// the firing ends. Each firing is charged to a timeline counter named after
// the slot. Owned by one thread; must outlive every guard it handed out.
template <typename T>
class Slot {
 public:
  using Callback = std::function<void(const T&)>;

  // `name` has static storage: it also names the timeline counter.
  explicit Slot(const char* name) : _name(name) {}
  ~Slot() {
    ASSERT_SITE(_firing == false, kSlotDestroyedNotFiring);
    ASSERT_SITE(_addedCallbacks.size() == 0, kSlotDestroyedNoAdded);
    ASSERT_SITE(_removedCallbacks.size() == 0, kSlotDestroyedNoRemoved);
    ASSERT_SITE(_callbacks.size() == 0, kSlotDestroyedNoCallbacks);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  Guard Register(Callback callback) {
    const int id = _nextId++;
    (_firing ? _addedCallbacks : _callbacks).emplace(id, std::move(callback));
    return Guard([this, id] { Unregister(id); });
  }

  // Called by the guards' release only.
  void Unregister(int id) {
    if (!_firing) {
      _callbacks.erase(id);
    } else if (_addedCallbacks.erase(id) == 0) {
      _removedCallbacks.insert(id);
    }
  }

  // Callbacks run in registration order. One that throws still leaves the
  // slot consistent: the deferred changes are applied before it propagates.
  void Fire(const T& value) {
    perfmon::TimelineCounterGuard counter(_name);
    ASSERT(!_firing);  // firing from inside a callback is not supported
    if (_firing) return;
    _firing = true;
    try {
      for (auto& [id, callback] : _callbacks) {
        if (_removedCallbacks.find(id) != _removedCallbacks.end()) continue;
        callback(value);
      }
    } catch (...) {
      FinishFiring();
      throw;
    }
    FinishFiring();
  }

  void Clear() {
    ASSERT_SITE(!_firing, kSlotClear);
    if (_firing) return;  // the walk in progress still reads the entries
    _callbacks.clear();
  }

 private:
  void FinishFiring() {
    for (int id : _removedCallbacks) _callbacks.erase(id);
    for (auto& entry : _addedCallbacks) _callbacks.insert(std::move(entry));
    _addedCallbacks.clear();
    _removedCallbacks.clear();
    _firing = false;
  }

  const char* _name;
  bool _firing = false;
  int _nextId = 1;
  boost::container::flat_map<int, Callback> _callbacks;
  boost::container::flat_map<int, Callback> _addedCallbacks;
  boost::container::flat_set<int> _removedCallbacks;
};

}  // namespace veldrin::core
