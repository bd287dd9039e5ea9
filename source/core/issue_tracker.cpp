/*
 * Reads the tracker's host from the configuration, replacing an empty value as well as a missing
 * one.
 */
#include "core/issue_tracker.h"

#include "core/config.h"

namespace veldrin::core {

std::string GetIssueTrackerHost() {
  const std::string host =
      Config::GetInstance().Get<std::string>(kIssueTrackerHostKey, kDefaultIssueTrackerHost);
  return host.empty() ? kDefaultIssueTrackerHost : host;
}

}  // namespace veldrin::core
