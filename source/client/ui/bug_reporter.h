#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "lib/json/node.h"
#include "lib/rpc/reactor_deferred.h"
#include "lib/rpc/request.h"

namespace veldrin::client {

// Where bug reports go: HTTPS with the certificate and host verified; plain
// HTTP is allowed only to a tracker on this machine (tests).
struct TrackerEndpoint {
  std::string scheme = "https";
  std::string host;
  uint16_t port = 443;
  std::string extraCaFile;  // trusted beside the system's authorities
  int timeoutSeconds = 10;

  // The configured tracker host over HTTPS.
  static TrackerEndpoint FromSettings();
};

// Files bug reports into an issue tracker with the Redmine REST API: the
// screenshot and the clipped log are uploaded, then the issue that names
// them is created. Synchronous: the client thread waits for every answer.
class BugReporter {
 public:
  // Writes the renderer's last screenshot as a PNG to the path; throws on
  // failure.
  using ScreenshotWriter = std::function<void(const std::filesystem::path&)>;

  // The tracker to file a report with, asked at each report.
  using EndpointSource = std::function<TrackerEndpoint()>;

  // `logFile` is the engine's log, `tempDirectory` where the screenshot is
  // written for the upload and removed again.
  BugReporter(EndpointSource endpoint, ScreenshotWriter screenshot, std::filesystem::path logFile,
              std::filesystem::path tempDirectory);
  // Always the same tracker.
  BugReporter(TrackerEndpoint endpoint, ScreenshotWriter screenshot, std::filesystem::path logFile,
              std::filesystem::path tempDirectory);

  // "veldrin:post_redmine_issues": [0] issue object, [1] options object.
  rpc::ReactorDeferredPtr Call(const rpc::Function& fn);

  // True when the tracker created the issue (status 201); `result` holds
  // its answer. Connection failures throw. Both posts go to the tracker of
  // the last report (Call), or the fixed one.
  bool PostRedmineIssues(json::Node issue, bool attachScreenshot, json::Node& result);
  // True when the tracker took the bytes (status 201); `token` is then set.
  bool PostRedmineUpload(const std::string& key, const std::string& bytes, std::string& token);

  // The log is cut to this many bytes around a marker.
  static constexpr int kLogLimit = 262144;

 private:
  // Sends one POST; the status and the whole answer body come back.
  int Post(const std::string& path, const std::string& contentType, const std::string& apiKey,
           const std::string& body, std::string& answer);
  std::string ReadScreenshot();

  EndpointSource endpoint_source_;
  TrackerEndpoint endpoint_;
  ScreenshotWriter screenshot_;
  std::filesystem::path logFile_;
  std::filesystem::path tempDirectory_;
};

}  // namespace veldrin::client
