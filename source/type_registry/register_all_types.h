#pragma once

namespace veldrin::type_registry {

// Fills the type dispatcher with the converters of every value type, on
// the starting thread before any other engine thread runs. Only the first
// call of the process registers; later ones do nothing.
void RegisterAllTypes();

// The registration of one row of registered_types.def: the two converters
// of C, under the id of C::Type.
template <typename C>
void RegisterConverters();

}  // namespace veldrin::type_registry
