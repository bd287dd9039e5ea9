#include "simulation/lua/location_priority_queue.h"

#include <unistd.h>

#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "lib/lua/register.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::lua::sim::LocationPriorityQueue",
                      veldrin::lua::sim::LocationPriorityQueue)

namespace veldrin::lua::sim {
namespace {

using QueuePtr = std::shared_ptr<LocationPriorityQueue>;

// The limit of the array the queue keeps its heap in.
size_t MaxCount() { return std::vector<WeightedLocation>().max_size(); }

void CheckNotEmpty(const LocationPriorityQueue& queue) {
  if (queue.Empty()) throw std::logic_error("queue is empty");
}

QueuePtr CreateQueue() { return std::make_shared<LocationPriorityQueue>(); }

// Lua hands over a real number: one beyond any count is refused before it
// becomes an integer, since the conversion would be undefined.
void ReserveFromLua(LocationPriorityQueue& queue, double count) {
  if (std::isnan(count)) throw std::invalid_argument("reserve needs a count, not NaN");
  if (count >= 0x1p63) throw std::length_error("vector<T> too long");
  if (count < 0) return;
  queue.Reserve(static_cast<int64_t>(count));
}

int SizeOf(const LocationPriorityQueue& queue) { return static_cast<int>(queue.Size()); }

}  // namespace

void LocationPriorityQueue::Push(const csg::Point3& location, double weight) {
  queue_.push(WeightedLocation{location, weight});
}

csg::Point3 LocationPriorityQueue::Top() const {
  CheckNotEmpty(*this);
  return queue_.top().location;
}

csg::Point3 LocationPriorityQueue::Pop() {
  CheckNotEmpty(*this);
  const csg::Point3 location = queue_.top().location;
  queue_.pop();
  return location;
}

void LocationPriorityQueue::Reserve(int64_t count) {
  if (count < 0 || size_t(count) <= queue_.size()) return;
  if (uint64_t(count) > MaxCount()) throw std::length_error("vector<T> too long");
  // More than the machine's memory fails as its allocation would, before
  // one is tried: some allocators end the process on such a size.
  const double pages = static_cast<double>(sysconf(_SC_PHYS_PAGES));
  const double memory = pages * static_cast<double>(sysconf(_SC_PAGESIZE));
  if (pages > 0 && static_cast<double>(count) * sizeof(WeightedLocation) > memory) {
    throw std::bad_alloc();
  }
  queue_.reserve(size_t(count));
}

std::ostream& operator<<(std::ostream& out, const LocationPriorityQueue&) {
  return out << "[LocationPriorityQueue ...]";
}

luabind::scope LocationQueueScope() {
  auto queue = RegisterType<LocationPriorityQueue, QueuePtr>("LocationPriorityQueue");
  queue.def("push", &LocationPriorityQueue::Push)
      .def("top", &LocationPriorityQueue::Top)
      .def("pop", &LocationPriorityQueue::Pop)
      .def("empty", &LocationPriorityQueue::Empty)
      .def("size", &SizeOf)
      .def("clear", &LocationPriorityQueue::Clear)
      .def("reserve", &ReserveFromLua);
  luabind::scope bound(queue);
  bound, luabind::def("create_location_priority_queue", &CreateQueue);
  return bound;
}

}  // namespace veldrin::lua::sim
