#pragma once

#include <string>

#include "core/singleton.h"
#include "lib/analytics/post_queue.h"
#include "lib/analytics/post_sender.h"
#include "lib/analytics/session_record.h"

namespace veldrin::analytics {

// The process's sender of analytics messages and keeper of the session
// record. Any thread may queue; the worker alone touches the network.
class AnalyticsLogger : public core::Singleton<AnalyticsLogger> {
 public:
  static constexpr core::ExitSlot kExitSlot = core::ExitSlot::kAnalyticsLogger;

  AnalyticsLogger();
  // Tests make their own with a short time-out or a certificate to trust.
  explicit AnalyticsLogger(const SendOptions& options);

  // Drops the post unless collection is enabled; returns at once.
  void QueuePost(const json::Node& message, const std::string& url,
                 const std::string& authorization);
  void WaitForPosts(int timeoutMs);
  // Stamps an object and queues it for the messages endpoint with no
  // authorization; anything else is ignored.
  void PostMessage(json::Node message);
  // Used by the worker only.
  void PostJson(const Post& post) const { SendPost(post, options_); }

  void StartSession(const std::string& userId, const std::string& clientVersion);
  void StopSession() { session_.Stop(); }
  std::string GetUserId() const { return session_.GetUserId(); }
  std::string GetSessionId() const { return session_.GetSessionId(); }
  std::string GetClientVersion() const { return session_.GetClientVersion(); }
  std::string GetSessionStartText() const { return session_.GetSessionStartText(); }
  void IncrementGamePlayed(const std::string& gameId, const std::string& gameVersion) {
    session_.IncrementGamePlayed(gameId, gameVersion);
  }
  void SetSystemInfo(const std::string& gpuVendor, const std::string& gpuRenderer,
                     const std::string& glVersion) {
    session_.SetSystemInfo(gpuVendor, gpuRenderer, glVersion);
  }
  const SessionRecord& GetSession() const { return session_; }

 private:
  SendOptions options_;
  SessionRecord session_;
  PostQueue queue_;  // last: its worker stops before the rest goes
};

}  // namespace veldrin::analytics
