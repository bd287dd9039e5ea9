#pragma once

#include "om/components/data_store.h"

namespace veldrin::lua::om {

using DataStoreRefWrapper = ::veldrin::om::DataStoreRefWrapper;

}  // namespace veldrin::lua::om
