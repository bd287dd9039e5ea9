#include "dm/map.h"

#include <string>

#include "csg/util.h"
#include "dm/map_impl.h"
#include "dm/map_trace_kind.h"
#include "dm/region_boxes.h"
#include "dm/set.h"
#include "dm/store_notify.h"

namespace veldrin::dm {

#define VELDRIN_DM_MAP(...)                                                               \
  template class __VA_ARGS__;                                                             \
  template void Store::TellMapChanged<__VA_ARGS__>(__VA_ARGS__&, const __VA_ARGS__::Key&, \
                                                   const __VA_ARGS__::Value&);            \
  template void Store::TellMapRemoved<__VA_ARGS__>(__VA_ARGS__&, const __VA_ARGS__::Key&);
#include "dm/map_types.def"

}  // namespace veldrin::dm
