#pragma once

namespace veldrin {

// What a host program drives when it enters the engine through
// CreateDllInterface instead of lua_main. The host-mode steps (set-up, the
// hosted start, one client frame, the client's shut-down) join these
// slots, in that order after the destructor, with the client they drive.
class DllInterface {
 public:
  virtual ~DllInterface() = default;
};

}  // namespace veldrin
