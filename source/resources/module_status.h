#pragma once

#include <cstdint>

namespace veldrin::res {

// Whether a mod's manifest let it load, and why.
struct ModuleStatus {
  enum : int32_t {
    kAccepted = 0,
    kNoManifest = 1,  // missing, unreadable, without "info.version", or a resource error
    kOutOfDate = 2,
    kDeferred = 3,
    kRequired = 4,
  };

  bool enabled = false;
  int32_t status = kAccepted;
};

}  // namespace veldrin::res
