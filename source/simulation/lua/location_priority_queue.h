#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include <boost/heap/priority_queue.hpp>

#include "csg/point.h"
#include "lib/lua/luabind.h"

namespace veldrin::lua::sim {

struct WeightedLocation {
  csg::Point3 location;
  double weight = 0;

  // Orders a max-heap: the greatest weight is on top.
  struct Comparator {
    bool operator()(const WeightedLocation& a, const WeightedLocation& b) const {
      return a.weight < b.weight;
    }
  };
};

// Locations ordered by weight for a script's own searches; among equal
// weights the order is not defined.
class LocationPriorityQueue {
 public:
  void Push(const csg::Point3& location, double weight);
  // Both throw "queue is empty" on an empty queue, which stays as it was.
  csg::Point3 Top() const;
  csg::Point3 Pop();
  bool Empty() const { return queue_.empty(); }
  size_t Size() const { return queue_.size(); }
  // Keeps the capacity.
  void Clear() { queue_.clear(); }
  // At least `count` places; a smaller count changes nothing, one above the
  // array's limit throws "vector<T> too long".
  void Reserve(int64_t count);

 private:
  boost::heap::priority_queue<WeightedLocation, boost::heap::compare<WeightedLocation::Comparator>>
      queue_;
};

// "[LocationPriorityQueue ...]".
std::ostream& operator<<(std::ostream& out, const LocationPriorityQueue& queue);

// The class `LocationPriorityQueue` and its factory
// `create_location_priority_queue`, for `_veldrin.sim`.
luabind::scope LocationQueueScope();

}  // namespace veldrin::lua::sim
