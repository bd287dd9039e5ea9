// The containers of the object model's value types, instantiated once (their
// traces are in om_value_traces.cpp, as dm keeps them apart). The hooks of
// the value types come first: the container bodies below must see them.
#include "om/om_containers.h"
#include "om/selection_cells.h"

#include <string>

#include "dm/boxed_impl.h"
#include "dm/boxed_trace_kind.h"
#include "dm/map_impl.h"
#include "dm/map_trace_kind.h"
#include "dm/set_impl.h"
#include "dm/store_notify.h"

namespace veldrin::dm {

#define VELDRIN_OM_BOXED(T, N) template class Boxed<T, N>;
#define VELDRIN_OM_MAP(...) VELDRIN_DM_MAP_INSTANCES(__VA_ARGS__)
#define VELDRIN_OM_SET(T) template class Set<T>;
#include "dm/container_types.def"

}  // namespace veldrin::dm
