#pragma once

namespace veldrin::type_registry {

// The numbered rows of dm/types/value_types.def: one registration each.
inline constexpr int kRegisteredTypeCount = 0
#define VELDRIN_DM_VALUE_TYPE(T, ID, LUA, CELL, EXTENSION, CONVERTERS, STEP) +1
#define VELDRIN_DM_FOREIGN_VALUE_TYPE(T, ID, LUA, CONVERTERS, STEP) +1
#include "dm/types/value_types.def"
    ;

// Fills the type dispatcher with the converters of every value type, in the
// order of the table's step column. Once per process, on the starting
// thread before any other engine thread runs; a second call fails the
// registration check on the first type.
void RegisterAllTypes();

// The registration of one numbered row of the table: the two converters of
// C, under the id of C::Type.
template <typename C>
void RegisterConverters();

}  // namespace veldrin::type_registry
