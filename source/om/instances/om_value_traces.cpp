// The traces of the containers of the object model's value types,
// instantiated once.
#include "om/om_containers.h"
#include "om/selection_cells.h"

#include <memory>
#include <string>

#include "dm/boxed_trace_impl.h"
#include "dm/map_trace_impl.h"
#include "dm/set_trace_impl.h"
#include "dm/set_trace_kind.h"
#include "dm/store_notify.h"
#include "dm/store_trace_object.h"

namespace veldrin::dm {

// T and N together name one Boxed type, so the same T under two numbers makes two sets of traces.
#define VELDRIN_OM_BOXED(T, N) VELDRIN_DM_BOXED_TRACE_INSTANCES(T, N)
// Variadic, so that an entry's arguments pass on whole, however many commas they hold.
#define VELDRIN_OM_MAP(...) VELDRIN_DM_MAP_TRACE_INSTANCES(__VA_ARGS__)
// Spelled out here for sets: the three trace classes, the store's two notices of a change, and
// both TraceObject overloads, one taking an int and one a Tracer. Code that sees only the
// declarations links against these, so a new overload needs its line here too.
#define VELDRIN_OM_SET(T)                                                                     \
  template class SetTrace<Set<T>>;                                                            \
  template class SetTraceSync<Set<T>>;                                                        \
  template class SetTraceBuffered<Set<T>>;                                                    \
  template void Store::TellSetAdded<Set<T>>(Set<T>&, const T&);                               \
  template void Store::TellSetRemoved<Set<T>>(Set<T>&, const T&);                             \
  template std::shared_ptr<SetTrace<Set<T>>> Store::TraceObject<Set<T>>(const char*, Set<T>&, \
                                                                        int);                 \
  template std::shared_ptr<SetTrace<Set<T>>> Store::TraceObject<Set<T>>(const char*, Set<T>&, \
                                                                        Tracer&);
#include "dm/container_types.def"

}  // namespace veldrin::dm
