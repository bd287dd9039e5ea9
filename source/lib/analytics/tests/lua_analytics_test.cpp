// `_veldrin.analytics` from a script host's own state, on the process's
// analytics logger.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/tests/category_level.h"
#include "lib/analytics/analytics.h"
#include "lib/analytics/analytics_logger.h"
#include "lib/analytics/lua/lua_analytics.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"

namespace veldrin::lua::analytics {
namespace {

using ::veldrin::analytics::AnalyticsLogger;

class LuaAnalyticsTest : public testing::ScriptHostTest {
 protected:
  // Posts go to a closed loopback port, so the worker fails fast.
  void Make(bool consent) {
    MakeHost({std::string("enable_analytics=") + (consent ? "true" : "false"),
              "analytics_host=127.0.0.1:9"});
    Open(L);
  }

  luabind::object Global(const char* name) { return luabind::globals(L)[name]; }

  std::vector<std::string> Posts() const { return MessagesWith("Posting Analytics "); }

  veldrin::testing::ScopedCategoryLevel level_{log::categories.analytics, 9};
};

TEST_F(LuaAnalyticsTest, OnlyObjectsArePostedAndOnlyWithConsent) {
  Make(false);
  ASSERT_EQ(Run("enabled = _veldrin.analytics.get_analytics_enabled()\n"
                "_veldrin.analytics.post_message_to_torvek({n = 42})"),
            "");
  EXPECT_EQ(luabind::object_cast<bool>(Global("enabled")), false);
  EXPECT_TRUE(Posts().empty());

  Make(true);
  ASSERT_EQ(Run("enabled = _veldrin.analytics.get_analytics_enabled()\n"
                "_veldrin.analytics.post_message_to_torvek('text')\n"
                "_veldrin.analytics.post_message_to_torvek(7)\n"
                "_veldrin.analytics.post_message_to_torvek({n = 42})\n"
                "_veldrin.analytics.wait_until_posts_sent(5)"),
            "");
  EXPECT_EQ(luabind::object_cast<bool>(Global("enabled")), true);
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].find(R"("n":42)"), std::string::npos) << posts[0];
  EXPECT_NE(posts[0].find(R"("timestamp":")"), std::string::npos) << posts[0];
  EXPECT_NE(posts[0].find(" to url https://127.0.0.1:9/messages"), std::string::npos) << posts[0];
}

// Every Lua value has the converter's JSON form (a function is the text
// "function"); only what it refuses, a hook's text that is no JSON, is the
// script's error, and then nothing goes out.
TEST_F(LuaAnalyticsTest, WhatTheConverterRefusesIsALuaErrorAndNothingIsPosted) {
  Make(true);
  ASSERT_EQ(Run("local broken = {__tojson = function() return '{not json' end}\n"
                "local ok, e = pcall(_veldrin.analytics.post_message_to_torvek, {inner = broken})\n"
                "assert(not ok, 'posted')\n"
                "_veldrin.analytics.wait_until_posts_sent(5)"),
            "");
  EXPECT_TRUE(Posts().empty());
  ASSERT_EQ(Run("_veldrin.analytics.post_message_to_torvek({f = print})\n"
                "_veldrin.analytics.wait_until_posts_sent(5)"),
            "");
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].find(R"("f":"function")"), std::string::npos) << posts[0];
}

// Nothing waits, so each wait returns at once: a negative one, and one
// whose milliseconds pass the int range. A wait outside the integers is the
// script's error.
TEST_F(LuaAnalyticsTest, WaitTimesAreCheckedNumbers) {
  Make(true);
  EXPECT_EQ(Run("_veldrin.analytics.wait_until_posts_sent(-3)\n"
                "_veldrin.analytics.wait_until_posts_sent(3000000)"),
            "");
  EXPECT_NE(Run("_veldrin.analytics.wait_until_posts_sent(0/0)"), "");
  EXPECT_NE(Run("_veldrin.analytics.wait_until_posts_sent(1e300)"), "");
}

TEST_F(LuaAnalyticsTest, TheSessionIsTheProcessLoggersOwn) {
  Make(false);
  ::veldrin::analytics::StartSession("player-7", "release-2 (x64)");
  ASSERT_EQ(Run("local a = _veldrin.analytics\n"
                "before = a.get_client_session_data()\n"
                "a.increment_game_played('lua test game', 'v1')\n"
                "a.increment_game_played('lua test game', 'v2')\n"
                "a.increment_game_played('lua test game', 'v1')\n"
                "after = a.get_client_session_data()\n"
                "user, session, now = a.get_user_id(), a.get_client_session_id(), "
                "a.get_universal_time_str()"),
            "");
  const auto count = [&](const char* table, const char* key) {
    return luabind::object_cast<int>(Global(table)[key]);
  };
  EXPECT_EQ(count("after", "num_game_ids_played") - count("before", "num_game_ids_played"), 1);
  EXPECT_EQ(
      count("after", "num_game_versions_played") - count("before", "num_game_versions_played"), 2);
  EXPECT_EQ(luabind::object_cast<std::string>(Global("after")["user_id"]), "player-7");
  EXPECT_EQ(luabind::object_cast<std::string>(Global("after")["messageType"]),
            ::veldrin::analytics::kSessionMessageType);
  EXPECT_EQ(luabind::object_cast<std::string>(Global("user")), "player-7");
  const std::string session = luabind::object_cast<std::string>(Global("session"));
  EXPECT_FALSE(session.empty());
  EXPECT_EQ(session, AnalyticsLogger::GetInstance().GetSessionId());
  EXPECT_TRUE(std::regex_match(luabind::object_cast<std::string>(Global("now")),
                               std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d)")));

  ::veldrin::analytics::StopSession();
  ASSERT_EQ(Run("session = _veldrin.analytics.get_client_session_id()"), "");
  EXPECT_EQ(luabind::object_cast<std::string>(Global("session")), "");
}

}  // namespace
}  // namespace veldrin::lua::analytics
