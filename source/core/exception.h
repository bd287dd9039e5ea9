#pragma once

#include <exception>
#include <string>

namespace veldrin::core {

// The engine's general failure: a std::exception that carries its own text.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace veldrin::core
