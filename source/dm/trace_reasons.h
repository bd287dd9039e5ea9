#pragma once

#include "lib/json/node.h"

namespace veldrin::dm {

class Store;

// The number of live traces per trace reason of `store`, one member per
// reason in name order; an empty object without a store.
json::Node TraceReasonCounts(const Store* store);

}  // namespace veldrin::dm
