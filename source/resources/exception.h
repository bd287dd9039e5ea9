#pragma once

#include <string>

#include "core/exception.h"

namespace veldrin::res {

// The resource failures. Their texts are compared by logs, tests and mods,
// so each is built in exactly one place.
class Exception : public core::Exception {
 public:
  using core::Exception::Exception;
};

class InvalidAlias : public Exception {
 public:
  InvalidAlias(const std::string& module, const std::string& alias);
  // The alias is there but names no path: `kind` says what it is.
  InvalidAlias(const std::string& module, const std::string& alias, const std::string& kind);
};

class InvalidFilePath : public Exception {
 public:
  explicit InvalidFilePath(const std::string& path);
};

class InvalidResourceException : public Exception {
 public:
  InvalidResourceException(const std::string& path, const std::string& reason);
};

}  // namespace veldrin::res
