/*
 * Compares MatchRoutePath with an equivalent regular expression on short, odd paths, so the two
 * must agree on the captured route as well as on rejection. The length limit is checked
 * separately, without the regex.
 */
#include "lib/rpc/route_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

namespace veldrin::rpc {
namespace {

// The pattern the matcher stands in for; safe on these short texts.
std::optional<std::string> ByRegex(const std::string& path) {
  static const std::regex pattern("/r/([^/]*)/.*");
  std::smatch match;
  // The whole text has to match, and the dot stops at a line break: "/r/call/\n" is rejected,
  // while "/r/ca\nll/x" passes because [^/] accepts the newline.
  if (!std::regex_match(path, match, pattern)) return std::nullopt;
  return match[1].str();
}

TEST(RoutePath, AcceptsWhatThePatternAccepts) {
  const std::string cases[] = {
      "/r/call/",
      "/r/call/x",
      "/r/call/a/b/c",
      "/r//",
      "/r//x",
      "/r/call",
      "/r/",
      "/r",
      "",
      "r/call/",
      "/x/call/",
      "//r/call/",
      "/r/ca ll/?q=1",
      "/r/call/\n",
      "/r/ca\nll/x",
      "/r/call/a\rb",
      "/r/call/\xc3\xa9",
      "/R/call/",
      " /r/call/",
      "/r/a:b/",
      "/r/call/../..",
      "/r/../x",
      std::string("/r/c\0l/x", 8),
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(MatchRoutePath(path), ByRegex(path));
  }
}

TEST(RoutePath, LongPathsNameNoRouteAndNeverRecurse) {
  // 3 + (limit - 4) + 1 characters land exactly on the limit, which is still accepted; the "x"
  // added below goes one over.
  std::string path = "/r/" + std::string(kMaxRoutePathLength - 4, 'a') + "/";
  EXPECT_EQ(MatchRoutePath(path)->size(), kMaxRoutePathLength - 4);
  path += "x";
  EXPECT_FALSE(MatchRoutePath(path));
  EXPECT_FALSE(MatchRoutePath("/r/call/" + std::string(50000, 'x')));
}

}  // namespace
}  // namespace veldrin::rpc
