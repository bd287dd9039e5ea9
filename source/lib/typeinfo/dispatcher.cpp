/*
 * Keeps one process-wide map from type id to a pair of converters, filled through Register and
 * read by SaveValue and LoadValue, which pass their dispatcher's store and flags on to the
 * converter they find.
 */
#include "lib/typeinfo/dispatcher.h"

#include <utility>

#include <absl/container/flat_hash_map.h>

#include "core/assert.h"

namespace veldrin::typeinfo {

namespace {

absl::flat_hash_map<int, Dispatcher::Entry>& DispatchTable() {
  // Built on first use, so a registration run during static initialisation in another source file
  // still finds it constructed.
  static absl::flat_hash_map<int, Dispatcher::Entry> table;
  return table;
}

// The pointer goes into the flat map's own slots, so a Register that makes the map grow
// invalidates it.
const Dispatcher::Entry* FindEntry(int id) {
  const auto& table = DispatchTable();
  auto found = table.find(id);
  return found == table.end() ? nullptr : &found->second;
}

}  // namespace

void Dispatcher::Register(int id, const Entry& entry) {
  auto& _dispatchTable = DispatchTable();
  ASSERT_AT(_dispatchTable.find(id) == _dispatchTable.end(), "lib/typeinfo/dispatcher", __LINE__);
  Entry& slot = _dispatchTable[id];
  auto saveValue = entry.saveValue;
  std::swap(slot.saveValue, saveValue);
  auto loadValue = entry.loadValue;
  std::swap(slot.loadValue, loadValue);
}

bool Dispatcher::SaveValue(int typeId, const luabind::adl::object& value,
                           Protocol::Value* cell) const {
  const Entry* entry = FindEntry(typeId);
  if (!entry || !entry->saveValue) return false;
  entry->saveValue(*_store, value, cell, _flags);
  return true;
}

bool Dispatcher::LoadValue(int typeId, const Protocol::Value& cell,
                           luabind::adl::object& value) const {
  const Entry* entry = FindEntry(typeId);
  if (!entry || !entry->loadValue) return false;
  entry->loadValue(*_store, cell, value, _flags);
  return true;
}

}  // namespace veldrin::typeinfo
