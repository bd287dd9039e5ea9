#pragma once

// The bodies of dm::Set; included only where a set type is instantiated.

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>

#include "core/exception.h"
#include "core/stdutil.h"
#include "dm/dbg_value.h"
#include "dm/indenter.h"
#include "dm/object_watch.h"
#include "dm/sending_hold.h"
#include "dm/set.h"
#include "dm/set_trace_impl.h"
#include "dm/set_trace_kind.h"
#include "dm/store.h"
#include "dm/store_notify.h"
#include "dm/store_trace_object.h"
#include "dm/value_cells.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {

namespace detail {

// Element equality and removal; weak references compare by the object they
// lead to, and a dead one equals nothing.
template <typename T>
struct SetElement {
  static bool IsLive(const T&) { return true; }
  static bool Equal(const T& a, const T& b) { return a == b; }
  static bool Erase(std::vector<T>& elements, const T& element) {
    return stdutil::FastRemoveUnique(elements, element);
  }
};

template <typename X>
struct SetElement<std::weak_ptr<X>> {
  using T = std::weak_ptr<X>;
  static bool IsLive(const T& element) { return !element.expired(); }
  static bool Equal(const T& a, const T& b) {
    const std::shared_ptr<X> locked = a.lock();
    return locked && locked == b.lock();
  }
  static bool Erase(std::vector<T>& elements, const T& element) {
    const std::shared_ptr<X> wanted = element.lock();
    if (!wanted) return false;
    for (T& held : elements) {
      if (held.lock() != wanted) continue;
      held = elements.back();
      elements.pop_back();
      return true;
    }
    return false;
  }
};

}  // namespace detail

template <typename T>
bool Set<T>::Contains(const T& element) const {
  return std::any_of(_elements.begin(), _elements.end(), [&element](const T& held) {
    return detail::SetElement<T>::Equal(held, element);
  });
}

template <typename T>
void Set<T>::Add(const T& element) {
  CheckNotSending();
  using Element = detail::SetElement<T>;
  if (!Element::IsLive(element) || Contains(element)) return;
  _elements.erase(std::remove_if(_elements.begin(), _elements.end(),
                                 [](const T& held) { return !Element::IsLive(held); }),
                  _elements.end());
  const ObjectWatch watch(*this);
  Store::GetStoreOf(*this).OnSetAdded(*this, element);
  // The notice may have ended the set, or added the element itself.
  if (watch.Ended() || Contains(element)) return;
  _elements.push_back(element);
}

template <typename T>
bool Set<T>::Erase(const T& element) {
  return detail::SetElement<T>::Erase(_elements, element);
}

template <typename T>
void Set<T>::Insert(const T& element) {
  Add(element);
}

template <typename T>
void Set<T>::Remove(T element) {
  CheckNotSending();
  if (Erase(element)) Store::GetStoreOf(*this).OnSetRemoved(*this, element);
}

template <typename T>
void Set<T>::Clear() {
  CheckNotSending();
  const ObjectWatch watch(*this);
  while (!_elements.empty()) {
    const T last = _elements.back();
    if (Erase(last)) {
      Store::GetStoreOf(*this).OnSetRemoved(*this, last);
      if (watch.Ended()) return;
    } else {
      // A dead weak reference cannot be found; it goes unannounced.
      _elements.pop_back();
    }
  }
}

template <typename T>
std::ostream& Set<T>::WriteSizeSummary(std::ostream& os) const {
  return os << "set size:" << _elements.size();
}

template <typename T>
void Set<T>::GetDbgInfo(DbgInfo& info) const {
  if (!WriteDbgInfoHeader(info)) return;
  info.os << " [" << std::endl;
  {
    Indenter indenter(info.os);
    for (size_t i = 0; i < _elements.size(); ++i) {
      detail::WriteDbgValue(info, _elements[i]);
      if (i + 1 < _elements.size()) info.os << ",";
      info.os << std::endl;
    }
  }
  info.os << "]";
}

template <typename T>
void Set<T>::LoadValue(SerializationType type, const Protocol::Value& cell) {
  const Protocol::Set::Update& update = cell.GetExtension(Protocol::Set::extension);
  const Store& store = GetStore();
  // Each step's notice may end the set: the load stops there.
  const ObjectWatch watch(*this);
  if (type == Persistence) Clear();
  if (watch.Ended()) return;
  for (const Protocol::Value& added : update.added()) {
    T element{};
    try {
      LoadImpl<T>::LoadValue(store, type, added, element);
    } catch (const core::Exception& e) {
      throw core::Exception("set " + std::to_string(GetObjectId()) + " element " + e.what());
    }
    Add(element);
    if (watch.Ended()) return;
  }
  for (const Protocol::Value& removed : update.removed()) {
    T element{};
    LoadImpl<T>::LoadValue(store, type, removed, element);
    Remove(element);
    if (watch.Ended()) return;
  }
}

template <typename T>
void Set<T>::SaveValue(SerializationType type, Protocol::Value* cell) const {
  Protocol::Set::Update* update = cell->MutableExtension(Protocol::Set::extension);
  const Store& store = GetStore();
  for (const T& element : _elements)
    SaveImpl<T>::SaveValue(store, type, update->add_added(), element);
}

template <typename T>
void Set<T>::GetMemoryProfile(MemoryProfile& profile) const {
  uint64_t bytes = _elements.capacity() * sizeof(T);
  if constexpr (std::is_same_v<T, std::string>) {
    for (const std::string& element : _elements) bytes += element.capacity();
  }
  profile["dm::set"][this] = bytes;
}

template <typename T>
std::shared_ptr<SetTrace<Set<T>>> Set<T>::TraceChanges(const char* reason, int category) {
  return GetStore().TraceObject(reason, *this, category);
}

template <typename T>
std::shared_ptr<Trace> Set<T>::TraceObjectChanges(const char* reason, Tracer& tracer) {
  return GetStore().TraceObject(reason, *this, tracer);
}

template <typename T>
std::shared_ptr<Trace> Set<T>::TraceObjectChanges(const char* reason, int category) {
  return TraceChanges(reason, category);
}

}  // namespace veldrin::dm
