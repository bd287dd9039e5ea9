#pragma once

// The data model's hooks for selections (cell 203, memory, debug text).
// Included before the container bodies where the maps of selections are
// instantiated.
#include "dm/memory_profile.h"
#include "dm/object.h"
#include "dm/value_cells.h"
#include "dm/value_memory.h"
#include "om/selection.h"

namespace veldrin::dm {

template <>
struct SaveImpl<om::Selection> {
  static void SaveValue(const Store& store, int type, Protocol::Value* cell,
                        const om::Selection& value);
};
template <>
struct LoadImpl<om::Selection> {
  // A fresh selection from the cell; one without the extension is empty.
  static void LoadValue(const Store& store, int type, const Protocol::Value& cell,
                        om::Selection& value);
};
template <>
struct ValueMemory<om::Selection> {
  static void Add(const om::Selection& value, MemoryProfile& profile);
};

namespace detail {
void WriteDbgValue(DbgInfo& info, const om::Selection& value);
}  // namespace detail

}  // namespace veldrin::dm
