#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/analytics/tests/self_signed_certificate.h"

namespace veldrin::client::testing {

// One request as the tracker received it.
struct TrackerRequest {
  std::string uri;
  std::string contentType;
  std::string apiKey;  // "X-Redmine-API-Key", "<none>" when absent
  std::string body;
};

// A loopback issue tracker (HTTPS for "localhost" with a certificate) that
// answers each path with a set status and body, and records the requests.
class FakeTracker {
 public:
  explicit FakeTracker(const veldrin::testing::SelfSignedCertificate* certificate = nullptr);
  ~FakeTracker();

  // Unset paths answer 404.
  void SetAnswer(const std::string& path, int status, const std::string& body);
  uint16_t GetPort() const;
  std::vector<TrackerRequest> GetRequests() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace veldrin::client::testing
