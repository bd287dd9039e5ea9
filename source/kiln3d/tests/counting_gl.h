#pragma once

#include <cstdint>
#include <string>

namespace Kiln3D::testing {

// While it lives, every call through the engine's GL pointers (the loaded
// ones and the 1.1 functions) is counted by name. Made after the loader
// ran; it puts the real pointers back when it goes.
class CountingGl {
 public:
  CountingGl();
  ~CountingGl();
  CountingGl(const CountingGl&) = delete;
  CountingGl& operator=(const CountingGl&) = delete;

  uint64_t count(const std::string& name) const;
  uint64_t total() const;
  void reset();
};

}  // namespace Kiln3D::testing
