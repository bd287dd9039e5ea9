#include "physics/subspace.h"

#include <atomic>
#include <new>
#include <vector>

#include "protocols/veldrin.pb.h"

namespace veldrin::phys {
namespace {

// Fresh numbers are shared by every thread; one handed back is kept by the
// thread that let go of it, which is the one that searches.
std::atomic<uint32_t> nextNumber{1};

// Trivially destructible, so it can still be read while the thread's
// other objects are destroyed.
bool& FreeNumbersGone() {
  thread_local bool gone = false;
  return gone;
}

struct FreeNumbers {
  std::vector<uint32_t> numbers;
  ~FreeNumbers() { FreeNumbersGone() = true; }
};

FreeNumbers* GetFreeNumbers() {
  if (FreeNumbersGone()) return nullptr;
  thread_local FreeNumbers list;
  return &list;
}

}  // namespace

uint32_t Subspace::Number::Take() {
  if (FreeNumbers* free = GetFreeNumbers(); free && !free->numbers.empty()) {
    const uint32_t value = free->numbers.back();
    free->numbers.pop_back();
    return value;
  }
  return nextNumber.fetch_add(1, std::memory_order_relaxed);
}

void Subspace::Number::Return(uint32_t value) {
  FreeNumbers* free = GetFreeNumbers();
  if (!free) return;
  try {
    free->numbers.push_back(value);
  } catch (const std::bad_alloc&) {
    // The number is not used again; no other subspace can hold it.
  }
}

bool Subspace::IsAdjacent(const Subspace& other) const {
  return IsAdjacent(other, csg::Point2i(0, 0));
}

void Subspace::Draw(protocol::shapelist& shapes, const csg::Color4& color) const {
  // In doubles: the top tile's far side is one past the int range.
  const double x0 = tileIndex_.x * 16.0 + rect_.min.x - 0.5;
  const double x1 = tileIndex_.x * 16.0 + rect_.max.x - 0.5;
  const double z0 = tileIndex_.z * 16.0 + rect_.min.y - 0.5;
  const double z1 = tileIndex_.z * 16.0 + rect_.max.y - 0.5;
  const double y = tileIndex_.y * 16.0 + y_;
  protocol::quad* quad = shapes.add_quad();
  const auto corner = [y](protocol::point3f* p, double x, double z) {
    p->set_x(x);
    p->set_y(y);
    p->set_z(z);
  };
  corner(quad->mutable_p0(), x0, z0);
  corner(quad->mutable_p1(), x0, z1);
  corner(quad->mutable_p2(), x1, z1);
  corner(quad->mutable_p3(), x1, z0);
  protocol::color* c = quad->mutable_color();
  c->set_r(color.r);
  c->set_g(color.g);
  c->set_b(color.b);
  c->set_a(color.a);
}

}  // namespace veldrin::phys
