/*
 * Emits the map instances and their store notices; the variadic macro keeps commas between
 * template arguments intact.
 */
#include "dm/map.h"

#include <string>

#include "csg/util.h"
#include "dm/map_impl.h"
#include "dm/map_trace_kind.h"
#include "dm/region_boxes.h"
#include "dm/set.h"
#include "dm/store_notify.h"

namespace veldrin::dm {

#define VELDRIN_DM_MAP(...) VELDRIN_DM_MAP_INSTANCES(__VA_ARGS__)
#include "dm/container_types.def"

}  // namespace veldrin::dm
