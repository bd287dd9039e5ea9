#pragma once

#include <string>

namespace veldrin::lua {

// A promise of a remote call as the host holds it: the host keeps it alive
// for Lua until its call settles and never calls it. The remote calls,
// above this library, derive their Lua promise from it.
class HeldPromise {
 public:
  virtual ~HeldPromise() = default;

  // Names the promise when the host reports it outliving the state.
  virtual std::string GetLogPrefix() const = 0;

 protected:
  HeldPromise() = default;
};

}  // namespace veldrin::lua
