// The maps of plain_maps.def, instantiated once for the programs that link
// this (their traces are in plain_map_traces.cpp, as dm keeps them apart).
#include <string>

#include "csg/util.h"
#include "dm/map_impl.h"
#include "dm/map_trace_kind.h"
#include "dm/region_boxes.h"
#include "dm/set.h"
#include "dm/store_notify.h"

namespace veldrin::dm {

#define VELDRIN_DM_PLAIN_MAP(...) VELDRIN_DM_MAP_INSTANCES(__VA_ARGS__)
#include "dm/tests/plain_maps.def"

}  // namespace veldrin::dm
