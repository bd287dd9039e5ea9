#include "dm/set.h"

#include <string>

#include "dm/set_impl.h"

namespace veldrin::dm {

#define VELDRIN_DM_SET(T) template class Set<T>;
#include "dm/container_types.def"

}  // namespace veldrin::dm
