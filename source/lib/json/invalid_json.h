#pragma once

#include <stdexcept>
#include <string>

namespace veldrin::json {

// Every failure of the JSON tree: bad text, a node of the wrong kind, a
// value that does not convert, a missing path.
class InvalidJson : public std::invalid_argument {
 public:
  explicit InvalidJson(const std::string& message) : std::invalid_argument(message) {}
};

}  // namespace veldrin::json
