#pragma once

#include "dm/store.h"
#include "dm/value_cells.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {

// Appends one entry to a map update: the key cell and the value cell, both
// required, so both made before either writer runs.
template <typename K, typename V>
void SaveMapEntry(const Store& store, int type, Protocol::Map::Update* update, const K& key,
                  const V& value) {
  Protocol::Map::Entry* entry = update->add_added();
  Protocol::Value* keyCell = entry->mutable_key();
  Protocol::Value* valueCell = entry->mutable_value();
  SaveImpl<K>::SaveValue(store, type, keyCell, key);
  SaveImpl<V>::SaveValue(store, type, valueCell, value);
}

}  // namespace veldrin::dm
