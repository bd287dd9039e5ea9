#pragma once

#include <string>

namespace veldrin::core {

// The issue tracker that receives bug reports through its REST paths
// "/issues.json" and "/uploads.json": a host name, no scheme, no path.
inline constexpr char kIssueTrackerHostKey[] = "issue_tracker_host";
inline constexpr char kDefaultIssueTrackerHost[] = "issues.brindlemoor.com";

// The configured host, or the default when the setting is missing or no text.
std::string GetIssueTrackerHost();

}  // namespace veldrin::core
