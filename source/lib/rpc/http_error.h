#pragma once

#include <cstdint>
#include <string>

namespace veldrin::rpc {

// A failed browser request; the message is the body, as "text/plain". The
// defaults are what a request whose deferred was dropped unsettled gets.
struct HttpError {
  int32_t code = 500;
  std::string message = "uninitialized error";
};

}  // namespace veldrin::rpc
