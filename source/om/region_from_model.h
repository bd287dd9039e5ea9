#pragma once

#include <string>

#include "dm/region_boxes.h"

namespace veldrin::json {
class Node;
}
namespace veldrin::dm {
class Store;
}
namespace veldrin::voxel {
class QubicleMatrix;
}

namespace veldrin::om {

// A component's shape from its JSON: "region" (a region written out) wins
// over "region_from_model" ({"model": path, "matrices": [names]}, every
// matrix when the list is missing or empty). A new read-only box of the
// store, or null when the JSON has neither. An unreadable "region" is an
// empty region; a model the resource manager cannot read throws its error.
dm::SharedRegion3Box LoadRegionFromJson(const json::Node& node, dm::Store& store);

// A new read-only box of the store with the region written at `value`; an
// empty region when it is unreadable.
dm::SharedRegion3Box LoadRegionBox(const json::Node& value, dm::Store& store);

// The box the store shares under `name`, loaded once from `node` while no
// holder keeps it alive.
dm::SharedRegion3Box GetSharedRegion(const std::string& name, const json::Node& node,
                                     dm::Store& store);

// The matrix's opaque voxels, mirrored about x = 0 as the model is seen,
// added to `region`; nothing for no matrix.
void AddModelMatrixToRegion(csg::Region3& region, const voxel::QubicleMatrix* matrix);

}  // namespace veldrin::om
