#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/analytics/tests/self_signed_certificate.h"

namespace veldrin::testing {

// One request as a loopback server received it.
struct ReceivedPost {
  std::string method;
  std::string uri;
  std::string version;
  std::string contentType;
  std::optional<std::string> authorization;
  std::optional<std::string> contentLength;
  bool keepAlive = false;
  std::string body;
  uint16_t clientPort = 0;  // tells connections apart
};

// An HTTP server on 127.0.0.1 (HTTPS for "localhost" with a certificate)
// that records every request and answers with a set status and body.
class RecordingServer {
 public:
  explicit RecordingServer(const SelfSignedCertificate* certificate = nullptr);
  ~RecordingServer();

  void SetAnswer(int status, const std::string& body);
  std::string GetUrl(const std::string& pathAndQuery) const;
  // What arrived once `count` requests have (at most 10 s).
  std::vector<ReceivedPost> WaitForPosts(size_t count) const;

  struct State;  // shared with the server's handlers

 private:
  std::shared_ptr<State> state_;
  struct Server;
  std::unique_ptr<Server> server_;
  bool secure_;
};

// A loopback endpoint that accepts and then never answers, or answers with
// a text that is no HTTP response.
class MisbehavingServer {
 public:
  enum class Kind { Hang, Garbage };
  explicit MisbehavingServer(Kind kind);
  ~MisbehavingServer();

  uint16_t GetPort() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback port that nothing listens on.
uint16_t GetRefusingPort();

}  // namespace veldrin::testing
