#pragma once

#include <stdexcept>

namespace veldrin::dm {

// A value that its cell cannot hold (a Lua value the marshaller cannot
// write). A streamer leaves the object that holds it out of the update.
class UnwritableValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace veldrin::dm
