#include "lib/analytics/analytics.h"

#include <chrono>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "core/config.h"
#include "lib/analytics/analytics_logger.h"
#include "lib/analytics/time_text.h"

namespace veldrin::analytics {
namespace {

AnalyticsLogger& Logger() { return AnalyticsLogger::GetInstance(); }

boost::posix_time::ptime Now() { return boost::posix_time::microsec_clock::universal_time(); }

}  // namespace

void StartSession(const std::string& userId, const std::string& clientVersion) {
  Logger().StartSession(userId, clientVersion);
}

void StopSession() { Logger().StopSession(); }

void SendSessionData(int timeoutMs) { Logger().WaitForPosts(timeoutMs); }

void MakeSessionMessage(json::Node& message) {
  Logger().GetSession().FillSessionMessage(message, Now());
}

void AddTimestamp(json::Node& message) {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
  message.Set<std::string>("timestamp", std::to_string(ms));
}

void PostMessage(json::Node message) { Logger().PostMessage(std::move(message)); }

std::string GetMessagesUrl() {
  return "https://" + core::Config::GetInstance().Get(kAnalyticsHostKey, kDefaultAnalyticsHost) +
         "/messages";
}

bool IsCollectionEnabled() { return core::Config::GetInstance().Get<bool>(kConsentKey, false); }

bool HasExpressedPreference() { return core::Config::GetInstance().Has(kConsentKey); }

void SetCollectionStatus(bool enabled) {
  core::Config::GetInstance().Set<bool>(kConsentKey, enabled);
}

std::string GetUniversalTimeText() { return FormatTimeOfDay(Now()); }

}  // namespace veldrin::analytics
