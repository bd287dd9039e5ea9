#include "lib/analytics/analytics_logger.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "core/log.h"
#include "lib/analytics/analytics.h"

namespace veldrin::analytics {

AnalyticsLogger::AnalyticsLogger() : AnalyticsLogger(SendOptions{}) {}

AnalyticsLogger::AnalyticsLogger(const SendOptions& options)
    : options_(options), queue_([this](const Post& post) { PostJson(post); }) {}

void AnalyticsLogger::QueuePost(const json::Node& message, const std::string& url,
                                const std::string& authorization) {
  // Consent first: a declined message reaches neither the queue nor the log
  // that bug reports upload.
  if (!IsCollectionEnabled()) return;
  LOG(analytics, 9) << "Posting Analytics " << message.Write() << " to url " << url;
  queue_.Push(Post{message, url, authorization});
}

void AnalyticsLogger::StartSession(const std::string& userId, const std::string& clientVersion) {
  session_.Start(userId, clientVersion, boost::posix_time::microsec_clock::universal_time());
}

void AnalyticsLogger::PostMessage(json::Node message) {
  if (message.GetType() != json::JSON_NODE) return;
  AddTimestamp(message);
  QueuePost(message, GetMessagesUrl(), "");
}

void AnalyticsLogger::WaitForPosts(int timeoutMs) {
  queue_.WaitForPosts(std::chrono::milliseconds(timeoutMs));
}

}  // namespace veldrin::analytics
