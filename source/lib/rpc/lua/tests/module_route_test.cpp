/*
 * Holds the route matcher to a regular expression: both must agree on which routes are accepted
 * and on how those split into module and function. Chosen routes probe the edges, and random ones
 * mix separators, a line break and a non-ASCII byte. Past the length bound the two part ways, and
 * the matcher refuses what the pattern would allow.
 */
#include "lib/rpc/lua/module_route.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/tests/random_texts.h"

namespace veldrin::rpc {
namespace {

// The pattern the hand-written matcher stands in for, on inputs short
// enough for std::regex.
const std::regex kRoutePattern("^([^:\\\\/]+):([^\\\\/]+)$");

TEST(ModuleRoute, AcceptsWhatThePatternAccepts) {
  const char* const routes[] = {
      "mymod:do_it", "a:b:c",  "a:",         ":b",   "a/b:c",       "a:b/c",
      "a\\b:c",      "a:b\\c", "nocolon",    "",     ":",           "::",
      "a::b",        "a:b\nc", "a\n:b",      "..:x", "veldrin:get", "m:f.with.dots",
      "m:f ",        " m:f",   "m:\xc3\xa9", "a:/",  "/:b",
  };
  for (const char* route : routes) {
    SCOPED_TRACE(route);
    std::smatch match;
    // A named string, because the match keeps iterators into it.
    const std::string text = route;
    const bool expected = std::regex_match(text, match, kRoutePattern);
    const std::optional<ModuleRoute> got = MatchModuleRoute(text);
    ASSERT_EQ(got.has_value(), expected);
    // A refused route has no parts to compare, and `got` is empty.
    if (!expected) continue;
    EXPECT_EQ(got->module, match[1].str());
    EXPECT_EQ(got->function, match[2].str());
  }
}

TEST(ModuleRoute, AcceptsWhatThePatternAcceptsOnRandomRoutes) {
  for (const std::string& route : veldrin::testing::RandomTexts("", "m:/\\\n\xB2", 20000, 7)) {
    SCOPED_TRACE(::testing::PrintToString(route));
    std::smatch match;
    const std::optional<ModuleRoute> got = MatchModuleRoute(route);
    ASSERT_EQ(got.has_value(), std::regex_match(route, match, kRoutePattern));
    if (!got) continue;
    EXPECT_EQ(got->module, match[1].str());
    EXPECT_EQ(got->function, match[2].str());
  }
}

TEST(ModuleRoute, LongRoutesAreRefusedWithoutRecursion) {
  // std::regex overflows the stack on routes of this length.
  const std::string longFunction = "mod:" + std::string(50000, 'f');
  EXPECT_FALSE(MatchModuleRoute(longFunction).has_value());
  // The prefix "mod:" takes 4 characters, so the whole route is exactly as long as the bound,
  // which is still accepted.
  const std::string atBound = "mod:" + std::string(kMaxModuleRouteLength - 4, 'f');
  ASSERT_TRUE(MatchModuleRoute(atBound).has_value());
  EXPECT_EQ(MatchModuleRoute(atBound)->function.size(), kMaxModuleRouteLength - 4);
}

}  // namespace
}  // namespace veldrin::rpc
