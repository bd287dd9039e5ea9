#pragma once

namespace veldrin::type_registry {

// Fills the type dispatcher with the converters of every value type. Once
// per process, on the starting thread before any other engine thread runs;
// a second call fails the registration check on the first type.
void RegisterAllTypes();

// The registration of one row of registered_types.def: the two converters
// of C, under the id of C::Type.
template <typename C>
void RegisterConverters();

}  // namespace veldrin::type_registry
