#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csg/point.h"
#include "csg/ray3.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::client {

// The hits of one ray cast into the scene, in the renderer's order.
class RaycastResult {
 public:
  struct Result {
    csg::Point3 intersection;
    csg::Point3 normal;
    csg::Point3 brick;                 // integer values
    std::weak_ptr<om::Entity> entity;  // empty when no registered node holds it
    std::string node_name;
  };

  explicit RaycastResult(const csg::Ray3& ray) : _ray(ray) {}

  void AddResult(const csg::Point3& intersection, const csg::Point3& normal,
                 const csg::Point3i& brick, const std::weak_ptr<om::Entity>& entity,
                 const char* nodeName);
  uint32_t GetNumResults() const { return static_cast<uint32_t>(_results.size()); }
  // Throws std::logic_error past the last result.
  Result GetResult(uint32_t index) const;
  const std::vector<Result>& GetResults() const { return _results; }
  const csg::Ray3& GetRay() const { return _ray; }

 private:
  std::vector<Result> _results;
  csg::Ray3 _ray;
};

}  // namespace veldrin::client
