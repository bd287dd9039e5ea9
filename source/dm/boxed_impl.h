#pragma once

// The bodies of dm::Boxed, for the units that instantiate it: boxed.cpp for
// the data model's rows of container_types.def, and the layers above for the
// boxes of their own value types (whose cell, memory and debug hooks they
// declare before including this).
#include "dm/boxed.h"

#include <string>
#include <typeinfo>

#include "core/demangled_name.h"
#include "dm/dbg_value.h"
#include "dm/region_boxes.h"
#include "dm/value_cells.h"
#include "dm/value_memory.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {

template <typename T, int N>
std::ostream& Boxed<T, N>::PrintTypeName(std::ostream& os) const {
  return os << "boxed " << core::DemangledName(typeid(T));
}

template <typename T, int N>
void Boxed<T, N>::Announce() {
  Store::GetStoreOf(*this).OnBoxedChanged(*this, value_);
}

template <typename T, int N>
void Boxed<T, N>::GetDbgInfo(DbgInfo& info) const {
  if (!WriteDbgInfoHeader(info)) return;
  info.os << " -> ";
  detail::WriteDbgValue(info, value_);
}

template <typename T, int N>
void Boxed<T, N>::LoadValue(SerializationType type, const Protocol::Value& cell) {
  Store& store = GetStore();
  LoadImpl<T>::LoadValue(store, type, cell, value_);
  store.OnBoxedChanged(*this, value_);
}

template <typename T, int N>
bool Boxed<T, N>::LoadsWholeOrNothing() const {
  return CellLoadsWhole<T>::value;
}

template <typename T, int N>
void Boxed<T, N>::SaveValue(SerializationType type, Protocol::Value* cell) const {
  SaveImpl<T>::SaveValue(GetStore(), type, cell, value_);
}

template <typename T, int N>
void Boxed<T, N>::GetMemoryProfile(MemoryProfile& profile) const {
  // The same for every value type: the box without its value.
  profile["Boxed"][this] = sizeof(Object);
  AddMemoryProfile(value_, profile);
}

}  // namespace veldrin::dm
