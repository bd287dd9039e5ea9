#pragma once

#include <map>
#include <mutex>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

#include "lib/json/node.h"

namespace veldrin::analytics {

// What the analytics know of the running session, under one mutex: the
// main thread starts and stops it while both Lua threads count games, set
// the graphics texts and build messages.
class SessionRecord {
 public:
  // A new session id, and `now` (UTC) as the start and its text.
  void Start(const std::string& userId, const std::string& clientVersion,
             const boost::posix_time::ptime& now);
  // Clears the session id only.
  void Stop();

  std::string GetUserId() const;
  std::string GetSessionId() const;
  std::string GetClientVersion() const;
  std::string GetSessionStartText() const;
  void IncrementGamePlayed(const std::string& gameId, const std::string& gameVersion);
  void SetSystemInfo(const std::string& gpuVendor, const std::string& gpuRenderer,
                     const std::string& glVersion);

  // Sets the session message's seventeen keys on `message`, in their order,
  // with `now` as the end of the session.
  void FillSessionMessage(json::Node& message, const boost::posix_time::ptime& now) const;

 private:
  mutable std::mutex mutex_;
  std::string userId_;
  std::string sessionId_;
  std::string clientVersion_;
  boost::posix_time::ptime sessionStart_;  // not a date/time until Start
  std::string sessionStartText_;
  std::map<std::string, int> gameIdsPlayed_;
  std::map<std::string, int> gameVersionsPlayed_;
  std::string gpuVendor_ = "undefined";
  std::string gpuRenderer_ = "undefined";
  std::string glVersion_ = "undefined";
};

}  // namespace veldrin::analytics
