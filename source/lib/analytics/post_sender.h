#pragma once

#include <chrono>
#include <string>

#include "lib/analytics/post.h"

namespace veldrin::analytics {

struct SendOptions {
  // Bounds connecting, sending and receiving of one post each.
  std::chrono::milliseconds timeout{10000};
  // A certificate file trusted beside the system's store; only tests set
  // it (their servers' self-signed certificates).
  std::string extraCaFile;
};

// Posts the message's compact JSON text to its URL and logs every failure on
// "analytics"; nothing is thrown, nothing retried. Schemes other than http
// and https send nothing.
void SendPost(const Post& post, const SendOptions& options);

}  // namespace veldrin::analytics
