#pragma once

#include <exception>
#include <string>

namespace veldrin::res {

// The resource failures. Their texts are compared by logs, tests and mods,
// so each is built in exactly one place.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class InvalidAlias : public Exception {
 public:
  InvalidAlias(const std::string& module, const std::string& alias);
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
