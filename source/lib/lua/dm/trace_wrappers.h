#pragma once

// The set, map and boxed trace wrappers, one class per container type of the
// data model's type lists, and the iterator classes of sets and maps.
#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "dm/boxed_trace.h"
#include "dm/map_iterator.h"
#include "dm/map_trace.h"
#include "dm/set_trace.h"
#include "lib/lua/dm/trace_delivery.h"
#include "lib/lua/dm/trace_wrapper.h"
#include "lib/lua/luabind.h"

namespace veldrin::lua {

namespace detail {

// What the three template kinds share: the trace, the object it follows,
// and the events every kind has.
template <typename T>
class WrappedTrace {
 public:
  // The object is live while its trace is made; it may not be later.
  explicit WrappedTrace(std::shared_ptr<T> trace)
      : trace_(std::move(trace)),
        traced_(trace_ ? trace_->GetStore().FetchStaticObject(trace_->GetObjectId()) : nullptr) {}

  const std::shared_ptr<T>& Get(const char* method) const {
    CheckTrace(trace_, method);
    return trace_;
  }
  TraceDelivery Delivery(const luabind::object& function, const char* method) const {
    return TraceDelivery(function, std::weak_ptr<::veldrin::dm::Trace>(Get(method)));
  }
  void OnDestroyed(const luabind::object& function) {
    Get("on_destroyed")->OnDestroyed(Delivery(function, "on_destroyed"));
  }
  void PushObjectState() {
    const std::shared_ptr<T> held = Get("push_object_state");
    if (traced_.Exists()) held->PushObjectState();
  }
  void Destroy() { trace_.reset(); }

 private:
  std::shared_ptr<T> trace_;
  TracedObject traced_;
};

template <typename V>
const V& AsScriptHolds(const V& value) {
  return value;
}
template <typename X>
std::weak_ptr<X> AsScriptHolds(const std::shared_ptr<X>& value) {
  return value;
}

}  // namespace detail

// Walks a map for scripts; holds the map weakly. It walks the keys the map
// held when the walk began, in the map's order then: a script's insertion
// may grow the table and reorder it, and the walk still meets each of those
// entries once, with its value at that step. Entries removed before their
// step are passed over; entries added during the walk are not met.
template <typename M>
struct MapIteratorWrapper {
  using Entry = std::pair<typename M::Key, typename M::Value>;

  void Start(const std::shared_ptr<M>& walked) {
    mapReference = walked;
    map = walked.get();
    keys.clear();
    keys.reserve(walked->GetSize());
    for (const auto& entry : walked->GetContainer()) keys.push_back(entry.first);
    next = 0;
  }
  // The next entry still in the map, as a copy; nothing at the end or once
  // the map is gone.
  std::optional<Entry> Step() {
    if (mapReference.expired()) return std::nullopt;
    while (next < keys.size()) {
      const auto found = map->GetContainer().find(keys[next++]);
      if (found != map->GetContainer().end()) return Entry(found->first, found->second);
    }
    return std::nullopt;
  }

  std::weak_ptr<M> mapReference;
  const M* map = nullptr;
  std::vector<typename M::Key> keys;
  size_t next = 0;
};

// Walks a set for scripts; holds the set weakly.
template <typename S>
struct SetIterator {
  std::weak_ptr<S> setReference;
  const S* set = nullptr;
  size_t position = 0;
};

template <typename T>
class BoxedTraceWrapper : public std::enable_shared_from_this<BoxedTraceWrapper<T>> {
 public:
  using Value = typename T::Value;

  explicit BoxedTraceWrapper(std::shared_ptr<T> trace) : trace_(std::move(trace)) {}

  std::shared_ptr<BoxedTraceWrapper> OnChanged(const luabind::object& function) {
    trace_.Get("on_changed")->OnChanged(trace_.Delivery(function, "on_changed"));
    return this->shared_from_this();
  }
  std::shared_ptr<BoxedTraceWrapper> OnDestroyed(const luabind::object& function) {
    trace_.OnDestroyed(function);
    return this->shared_from_this();
  }
  std::shared_ptr<BoxedTraceWrapper> PushObjectState() {
    trace_.PushObjectState();
    return this->shared_from_this();
  }
  void Destroy() { trace_.Destroy(); }

 private:
  detail::WrappedTrace<T> trace_;
};

// Maps and sets: added and removed, with their arguments.
template <typename T>
class MapTraceWrapper : public std::enable_shared_from_this<MapTraceWrapper<T>> {
 public:
  explicit MapTraceWrapper(std::shared_ptr<T> trace) : trace_(std::move(trace)) {}

  // An object the map owns reaches the script as a weak reference: holding
  // the value must not keep the entry's object alive.
  std::shared_ptr<MapTraceWrapper> OnAdded(const luabind::object& function) {
    const std::shared_ptr<T>& trace = trace_.Get("on_added");
    trace->OnAdded([delivery = trace_.Delivery(function, "on_added")](
                       const typename T::Key& key, const typename T::Value& value) {
      delivery(key, detail::AsScriptHolds(value));
    });
    return this->shared_from_this();
  }
  std::shared_ptr<MapTraceWrapper> OnRemoved(const luabind::object& function) {
    trace_.Get("on_removed")->OnRemoved(trace_.Delivery(function, "on_removed"));
    return this->shared_from_this();
  }
  std::shared_ptr<MapTraceWrapper> OnDestroyed(const luabind::object& function) {
    trace_.OnDestroyed(function);
    return this->shared_from_this();
  }
  std::shared_ptr<MapTraceWrapper> PushObjectState() {
    trace_.PushObjectState();
    return this->shared_from_this();
  }
  void Destroy() { trace_.Destroy(); }

 private:
  detail::WrappedTrace<T> trace_;
};

template <typename T>
class SetTraceWrapper : public std::enable_shared_from_this<SetTraceWrapper<T>> {
 public:
  explicit SetTraceWrapper(std::shared_ptr<T> trace) : trace_(std::move(trace)) {}

  std::shared_ptr<SetTraceWrapper> OnAdded(const luabind::object& function) {
    trace_.Get("on_added")->OnAdded(trace_.Delivery(function, "on_added"));
    return this->shared_from_this();
  }
  std::shared_ptr<SetTraceWrapper> OnRemoved(const luabind::object& function) {
    trace_.Get("on_removed")->OnRemoved(trace_.Delivery(function, "on_removed"));
    return this->shared_from_this();
  }
  std::shared_ptr<SetTraceWrapper> OnDestroyed(const luabind::object& function) {
    trace_.OnDestroyed(function);
    return this->shared_from_this();
  }
  std::shared_ptr<SetTraceWrapper> PushObjectState() {
    trace_.PushObjectState();
    return this->shared_from_this();
  }
  void Destroy() { trace_.Destroy(); }

 private:
  detail::WrappedTrace<T> trace_;
};

namespace detail {

template <typename W>
luabind::class_<W, std::shared_ptr<W>> BindChangeWrapper() {
  luabind::class_<W, std::shared_ptr<W>> bound(RunTimeClassName(typeid(W)));
  bound.def("on_changed", &W::OnChanged)
      .def("on_destroyed", &W::OnDestroyed)
      .def("push_object_state", &W::PushObjectState)
      .def("destroy", &W::Destroy);
  return bound;
}

template <typename W>
luabind::class_<W, std::shared_ptr<W>> BindContainerWrapper() {
  luabind::class_<W, std::shared_ptr<W>> bound(RunTimeClassName(typeid(W)));
  bound.def("on_added", &W::OnAdded)
      .def("on_removed", &W::OnRemoved)
      .def("on_destroyed", &W::OnDestroyed)
      .def("push_object_state", &W::PushObjectState)
      .def("destroy", &W::Destroy);
  return bound;
}

}  // namespace detail

namespace detail {

template <typename T>
struct Traced;
template <typename S>
struct Traced<::veldrin::dm::SetTrace<S>> {
  using Iterator = SetIterator<S>;
};
template <typename M>
struct Traced<::veldrin::dm::MapTrace<M>> {
  using Iterator = MapIteratorWrapper<M>;
};

// The iterator class first, memberless (other bindings hand out its
// objects, and luabind pushes only registered classes), then the wrapper.
template <typename W, typename T>
void RegisterContainerWrapper(lua_State* L) {
  using Iterator = typename Traced<T>::Iterator;
  luabind::class_<Iterator> iterator(RunTimeClassName(typeid(Iterator)));
  AddToModule(L, (BindContainerWrapper<W>(), iterator));
}

}  // namespace detail

namespace dm {

// T is the trace type: dm::SetTrace<S>, dm::MapTrace<M> or dm::BoxedTrace<M>.
template <typename T>
void RegisterSetTraceWrapper(lua_State* L) {
  detail::RegisterContainerWrapper<SetTraceWrapper<T>, T>(L);
}

template <typename T>
void RegisterMapTraceWrapper(lua_State* L) {
  detail::RegisterContainerWrapper<MapTraceWrapper<T>, T>(L);
}

template <typename T>
void RegisterBoxedTraceWrapper(lua_State* L) {
  detail::AddToModule(L, detail::BindChangeWrapper<BoxedTraceWrapper<T>>());
}

}  // namespace dm

}  // namespace veldrin::lua
