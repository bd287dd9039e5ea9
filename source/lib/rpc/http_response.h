#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace veldrin::rpc {

// Ordered by name, so an answer's headers come out the same every run.
using HttpHeaders = std::map<std::string, std::string>;

// The answer to one browser request. The defaults are what a reply nobody
// filled in reads as.
struct HttpResponse {
  int32_t code = 500;
  std::string content = "uninitialized response";
  std::string mimeType = "plain/text";
  HttpHeaders headers;
};

}  // namespace veldrin::rpc
