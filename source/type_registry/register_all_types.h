#pragma once

#include "lib/typeinfo/register_type.h"

namespace veldrin::type_registry {

// The numbered rows of dm/types/value_types.def: one registration each.
inline constexpr int kRegisteredTypeCount = 0
#define VELDRIN_DM_VALUE_TYPE(T, ID, LUA, CELL, EXTENSION, CONVERTERS, STEP) +1
#define VELDRIN_DM_FOREIGN_VALUE_TYPE(T, ID, LUA, CONVERTERS, STEP) +1
#include "dm/types/value_types.def"
    ;

// Fills the type dispatcher with the converters of every value type, in the
// order of the table's step column, on the starting thread before any other
// engine thread runs. Once per process: a second call fails the check of
// the first type it meets again.
void RegisterAllTypes();
// Whether RegisterAllTypes has run: a server made without the process
// start-up (tools, tests) registers only then.
bool AllTypesRegistered();

// The registration of one numbered row of the table: the two converters of
// C, under the id of C::Type.
template <typename C>
void RegisterConverters() {
  typeinfo::RegisterType<typename C::Type>()
      .SetSaveValue(&C::SaveValue)
      .SetLoadValue(&C::LoadValue);
}

// The registrations by step, one place per numbered row.
using Registration = void (*)();
using Registrations = Registration[kRegisteredTypeCount];

// Puts the registrations of the table's foreign rows, whose types live in
// the layers above, in their places. Set once at load by the object model's
// instances (om/instances), which see every one of those types; a program
// that registers the types without them fails the registration's check.
using ForeignRegistrations = void (*)(Registrations& steps);
void SetForeignRegistrations(ForeignRegistrations fill);

// The converters of a row's kind, by the name in the table's converters
// column. The data store's two kinds are the object model's
// (om/instances/value_converters.h).
#define VELDRIN_CONVERTERS_unsupported(T) UnsupportedConverters<T>
#define VELDRIN_CONVERTERS_value(T) ValueConverters<T>
#define VELDRIN_CONVERTERS_reference(T) ReferenceConverters<T>
#define VELDRIN_CONVERTERS_data_store(T) DataStoreConverters
#define VELDRIN_CONVERTERS_data_store_ref(T) DataStoreRefConverters

}  // namespace veldrin::type_registry
