/*
 * Emits the trace instances for the box rows of container_types.def.
 */
#include <memory>

#include "dm/boxed_trace_impl.h"
#include "dm/region_boxes.h"

namespace veldrin::dm {

#define VELDRIN_DM_BOXED(T, N) VELDRIN_DM_BOXED_TRACE_INSTANCES(T, N)
#include "dm/container_types.def"

}  // namespace veldrin::dm
