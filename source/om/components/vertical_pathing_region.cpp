/*
 * Writes the region and normal as debug JSON and hands out a guard that follows the region.
 */
#include "om/components/vertical_pathing_region.h"

#include "csg/json.h"
#include "lib/json/node.h"

namespace veldrin::om {

void VerticalPathingRegion::GetDebugJson(json::Node& node) const {
  Component::GetDebugJson(node);
  // A null box leaves the "region" key out, while "normal" is written regardless.
  if (const dm::SharedRegion3Box& region = *region_) node.Set("region", region->Get());
  node.Set("normal", *normal_);
}

std::shared_ptr<DeepRegion3Guard> VerticalPathingRegion::TraceRegion(const char* reason,
                                                                     int category) {
  return DeepTraceRegion(region_, reason, category);
}

std::ostream& operator<<(std::ostream& out, const VerticalPathingRegion&) {
  return out << "[VerticalPathingRegion]";
}

}  // namespace veldrin::om
