/*
 * Instantiates Boxed for each VELDRIN_DM_BOXED row of the container type list.
 */
#include "dm/boxed.h"

#include <string>

#include "dm/boxed_impl.h"
#include "dm/region_boxes.h"

namespace veldrin::dm {

#define VELDRIN_DM_BOXED(T, N) template class Boxed<T, N>;
#include "dm/container_types.def"

}  // namespace veldrin::dm
