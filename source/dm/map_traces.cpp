/*
 * Instantiates the map traces for the map types in the list, one expansion per row.
 */
#include <memory>
#include <string>

#include "csg/util.h"
#include "dm/map_trace_impl.h"
#include "dm/region_boxes.h"
#include "dm/set.h"

namespace veldrin::dm {

#define VELDRIN_DM_MAP(...) VELDRIN_DM_MAP_TRACE_INSTANCES(__VA_ARGS__)
#include "dm/container_types.def"

}  // namespace veldrin::dm
