#pragma once

#include <string>

#include "core/exception.h"

namespace veldrin::core {

// A start that cannot go on because of how the game was set up (a missing
// mods folder, a data folder in use): the player's mistake, told in one
// line, never a crash to be reported.
class StartError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace veldrin::core
