/*
 * Collects ray hits in the order they are added and hands them out by index with a bounds check.
 */
#include "client/renderer/raycast_result.h"

#include <stdexcept>

namespace veldrin::client {

void RaycastResult::AddResult(const csg::Point3& intersection, const csg::Point3& normal,
                              const csg::Point3i& brick, const std::weak_ptr<om::Entity>& entity,
                              const char* nodeName) {
  // A null node name is stored as an empty string, since a std::string must not be built from
  // null.
  _results.push_back(Result{intersection, normal, csg::Point3(brick.x, brick.y, brick.z), entity,
                            nodeName ? nodeName : ""});
}

// Returns a copy, which later AddResult calls cannot invalidate.
RaycastResult::Result RaycastResult::GetResult(uint32_t index) const {
  if (index >= _results.size()) {
    throw std::logic_error("requesting raycast result out-of-bounds " + std::to_string(index));
  }
  return _results[index];
}

}  // namespace veldrin::client
