#include "lib/analytics/session_record.h"

#include "core/system.h"
#include "core/system_info.h"
#include "core/time_uuid.h"
#include "lib/analytics/analytics.h"
#include "lib/analytics/machine_info.h"
#include "lib/analytics/time_text.h"

namespace veldrin::analytics {

void SessionRecord::Start(const std::string& userId, const std::string& clientVersion,
                          const boost::posix_time::ptime& now) {
  const std::string sessionId = core::NewTimeUuid();
  std::lock_guard<std::mutex> hold(mutex_);
  userId_ = userId;
  clientVersion_ = clientVersion;
  sessionId_ = sessionId;
  sessionStart_ = now;
  sessionStartText_ = FormatTimeOfDay(now);
}

void SessionRecord::Stop() {
  std::lock_guard<std::mutex> hold(mutex_);
  sessionId_.clear();
}

std::string SessionRecord::GetUserId() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return userId_;
}

std::string SessionRecord::GetSessionId() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return sessionId_;
}

std::string SessionRecord::GetClientVersion() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return clientVersion_;
}

std::string SessionRecord::GetSessionStartText() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return sessionStartText_;
}

void SessionRecord::IncrementGamePlayed(const std::string& gameId, const std::string& gameVersion) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++gameIdsPlayed_[gameId];
  ++gameVersionsPlayed_[gameVersion];
}

void SessionRecord::SetSystemInfo(const std::string& gpuVendor, const std::string& gpuRenderer,
                                  const std::string& glVersion) {
  std::lock_guard<std::mutex> hold(mutex_);
  gpuVendor_ = gpuVendor;
  gpuRenderer_ = gpuRenderer;
  glVersion_ = glVersion;
}

void SessionRecord::FillSessionMessage(json::Node& message,
                                       const boost::posix_time::ptime& now) const {
  // The machine's figures are read outside the lock: they do not change.
  const std::string cpuInfo = GetCpuBrand();
  const int memoryMb = GetMemoryMb();
  const std::string osName = platform::GetOSProductName();
  const std::string osVersion = platform::GetOSVersion();
  const char* osArch = core::System::IsOS64Bit() ? "x64" : "x32";

  std::lock_guard<std::mutex> hold(mutex_);
  message.Set<std::string>("messageType", kSessionMessageType);
  message.Set<std::string>("user_id", userId_);
  message.Set<std::string>("session_id", sessionId_);
  message.Set<std::string>("client_version", clientVersion_);
  message.Set<std::string>("session_start_time", sessionStartText_);
  message.Set<std::string>("session_end_time", FormatTimeOfDay(now));
  message.Set<std::string>("session_duration", FormatDuration(now - sessionStart_));
  message.Set<int>("num_game_ids_played", static_cast<int>(gameIdsPlayed_.size()));
  message.Set<int>("num_game_versions_played", static_cast<int>(gameVersionsPlayed_.size()));
  message.Set<std::string>("gpu_vendor", gpuVendor_);
  message.Set<std::string>("gpu_renderer", gpuRenderer_);
  message.Set<std::string>("gl_version", glVersion_);
  message.Set<std::string>("cpu_info", cpuInfo);
  message.Set<int>("memory_mb", memoryMb);
  message.Set<std::string>("os_name", osName);
  message.Set<std::string>("os_version", osVersion);
  message.Set<std::string>("os_arch", osArch);
}

}  // namespace veldrin::analytics
