#pragma once

#include <string>

#include "lib/json/node.h"

namespace veldrin::analytics {

// One queued message. The scheme of `url` ("http" or "https") picks the
// client; an empty `authorization` sends no "Authorization" header.
struct Post {
  json::Node message;
  std::string url;
  std::string authorization;
};

}  // namespace veldrin::analytics
