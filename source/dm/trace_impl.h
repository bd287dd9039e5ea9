#pragma once

#include <functional>
#include <memory>

#include "dm/trace.h"

namespace veldrin::dm {

// The setters every trace kind X shares; each hands back the trace so that
// creation, callbacks and the first push chain.
template <typename X>
class TraceImpl : public Trace, public std::enable_shared_from_this<X> {
 public:
  using Trace::Trace;

  std::shared_ptr<X> OnModified(std::function<void()> cb) {
    _modifiedCallback = std::move(cb);
    return this->shared_from_this();
  }
  std::shared_ptr<X> OnDestroyed(std::function<void()> cb) {
    _destroyedCallback = std::move(cb);
    return this->shared_from_this();
  }
  // Forgets what is buffered, then delivers the whole current state.
  std::shared_ptr<X> PushObjectState() {
    ClearCachedState();
    SignalObjectState();
    return this->shared_from_this();
  }
};

}  // namespace veldrin::dm
