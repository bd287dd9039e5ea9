#pragma once

// The containers of the object model's value types, complete with their
// value classes; made once in om/instances, called through the
// declarations below.
#include <memory>
#include <string>

#include "core/static_string.h"
#include "dm/boxed.h"
#include "dm/map.h"
#include "dm/set.h"
#include "om/components/all_components.h"
#include "om/components/data_store.h"
#include "om/components/effect.h"
#include "om/components/model_layer.h"
#include "om/components/sensor.h"
#include "om/entity.h"
#include "om/selection.h"

namespace veldrin::dm {

#define VELDRIN_OM_BOXED(T, N) extern template class Boxed<T, N>;
#define VELDRIN_OM_MAP(...) extern template class __VA_ARGS__;
#define VELDRIN_OM_SET(T) extern template class Set<T>;
#include "dm/container_types.def"

}  // namespace veldrin::dm
