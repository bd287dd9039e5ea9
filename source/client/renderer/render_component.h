#pragma once

#include "dm/memory_profile.h"

namespace veldrin::client {

// The base of every component renderer of a render entity.
class RenderComponent {
 public:
  virtual ~RenderComponent() = default;
  // Sets this renderer's own entry under its class name.
  virtual void GetMemoryProfile(dm::MemoryProfile& profile) const = 0;
};

}  // namespace veldrin::client
