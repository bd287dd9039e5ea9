#include "lib/analytics/analytics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "core/tests/category_level.h"
#include "core/tests/config_fixture.h"
#include "core/tests/log_file.h"
#include "lib/analytics/analytics_logger.h"
#include "lib/analytics/tests/test_servers.h"

namespace veldrin::analytics {
namespace {

using namespace std::chrono_literals;
using testing::MisbehavingServer;
using testing::RecordingServer;

json::Node Message(int n) {
  json::Node message;
  message.Set<int>("n", n);
  return message;
}

std::vector<std::string> AnalyticsMessages(const testing::LogFile& log) {
  std::vector<std::string> messages;
  for (const auto& entry : log.Entries()) {
    if (entry.category == "analytics") messages.push_back(entry.message);
  }
  return messages;
}

// The process's configuration loaded from a root file of the test's own.
class AnalyticsTest : public testing::ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    LoadSettings("{}");
  }

  void LoadSettings(const std::string& rootFile) {
    WriteFile(RootFile(), rootFile);
    Load(core::Config::GetInstance());
  }
  void Consent() { LoadSettings(R"({"enable_analytics": true})"); }

  testing::ScopedCategoryLevel level_{log::categories.analytics, 2};
};

TEST_F(AnalyticsTest, ConsentIsAbsentUntilTheUserChooses) {
  EXPECT_FALSE(IsCollectionEnabled());
  EXPECT_FALSE(HasExpressedPreference());
  SetCollectionStatus(false);
  EXPECT_FALSE(IsCollectionEnabled());
  EXPECT_TRUE(HasExpressedPreference());
  SetCollectionStatus(true);
  EXPECT_TRUE(IsCollectionEnabled());
  EXPECT_NE(ReadFile(UserFile()).find("enable_analytics"), std::string::npos);
}

TEST_F(AnalyticsTest, WithoutConsentNothingIsQueuedOrLogged) {
  LoadSettings(R"({"enable_analytics": false})");
  RecordingServer server;
  testing::ScopedCategoryLevel spam(log::categories.analytics, 9);
  testing::LogFile log;
  {
    AnalyticsLogger logger;
    logger.QueuePost(Message(1), server.GetUrl("/m"), "");
    logger.PostMessage(Message(2));
    logger.WaitForPosts(0);  // nothing waits, so no time-out line
  }
  EXPECT_TRUE(server.WaitForPosts(0).empty());
  EXPECT_TRUE(AnalyticsMessages(log).empty());
}

TEST_F(AnalyticsTest, QueuedPostsAreLoggedAtSpamAndSentInOrderOnOwnConnections) {
  Consent();
  RecordingServer server;
  testing::ScopedCategoryLevel spam(log::categories.analytics, 9);
  testing::LogFile log;
  {
    AnalyticsLogger logger;
    for (int n = 1; n <= 3; ++n) logger.QueuePost(Message(n), server.GetUrl("/m"), "auth");
    const auto posts = server.WaitForPosts(3);
    ASSERT_EQ(posts.size(), 3u);
    std::set<uint16_t> connections;
    for (int n = 1; n <= 3; ++n) {
      EXPECT_EQ(posts[n - 1].body, R"({"n":)" + std::to_string(n) + "}");
      connections.insert(posts[n - 1].clientPort);
    }
    EXPECT_EQ(connections.size(), 3u);
  }
  const auto messages = AnalyticsMessages(log);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], R"(Posting Analytics {"n":1} to url )" + server.GetUrl("/m"));
}

TEST_F(AnalyticsTest, PostMessageStampsObjectsForTheMessagesEndpoint) {
  testing::SelfSignedCertificate certificate;
  RecordingServer server(&certificate);
  const std::string host = server.GetUrl("").substr(std::string("https://").size());
  LoadSettings(R"({"enable_analytics": true, "analytics_host": ")" + host + R"("})");
  EXPECT_EQ(GetMessagesUrl(), server.GetUrl("/messages"));

  const auto before = std::chrono::system_clock::now();
  {
    AnalyticsLogger logger(SendOptions{2000ms, certificate.GetCertificateFile().string()});
    logger.PostMessage(json::Node(json::JSON_ARRAY));
    logger.PostMessage(Message(7));
  }
  const auto after = std::chrono::system_clock::now();
  const auto posts = server.WaitForPosts(1);
  ASSERT_EQ(posts.size(), 1u) << "the array is not posted";
  EXPECT_EQ(posts[0].uri, "/messages");
  EXPECT_EQ(posts[0].authorization, std::nullopt);
  json::Node body;
  std::string error;
  ASSERT_TRUE(json::Node::Parse(posts[0].body, body, error)) << error;
  EXPECT_EQ(body.Get<int>("n"), 7);
  ASSERT_EQ(body.FindPath("timestamp")->GetType(), json::JSON_STRING);
  const long long stamp = std::stoll(body.Get<std::string>("timestamp"));
  const auto ms = [](auto t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(stamp, ms(before));
  EXPECT_LE(stamp, ms(after));
}

// Bad endpoints cost the caller nothing and the worker only their own post.
TEST_F(AnalyticsTest, FailingEndpointsLeaveTheNextPostUnaffected) {
  Consent();
  testing::SelfSignedCertificate certificate;
  RecordingServer untrusted(&certificate);
  RecordingServer good;
  MisbehavingServer hanging(MisbehavingServer::Kind::Hang);
  MisbehavingServer garbage(MisbehavingServer::Kind::Garbage);
  const auto local = [](uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/m";
  };
  testing::LogFile log;
  {
    AnalyticsLogger logger(SendOptions{300ms, ""});
    const auto started = std::chrono::steady_clock::now();
    logger.QueuePost(Message(1), local(testing::GetRefusingPort()), "");
    logger.QueuePost(Message(2), local(hanging.GetPort()), "");
    logger.QueuePost(Message(3), local(garbage.GetPort()), "");
    logger.QueuePost(Message(4), untrusted.GetUrl("/m"), "");
    logger.QueuePost(Message(5), good.GetUrl("/m"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms);
    const auto posts = good.WaitForPosts(1);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, R"({"n":5})");
  }
  const auto messages = AnalyticsMessages(log);
  ASSERT_EQ(messages.size(), 4u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(messages[i].rfind("error in PostJson: ", 0), 0u) << messages[i];
  EXPECT_EQ(messages[3].rfind("SSL exception occured!", 0), 0u) << messages[3];
}

TEST_F(AnalyticsTest, SessionEntryPointsReachTheProcessLogger) {
  StartSession("someone", "release-1 (x64)");
  json::Node message;
  MakeSessionMessage(message);
  EXPECT_EQ(message.Get<std::string>("user_id"), "someone");
  EXPECT_EQ(message.Get<std::string>("session_id"), AnalyticsLogger::GetInstance().GetSessionId());
  StopSession();
  EXPECT_EQ(AnalyticsLogger::GetInstance().GetSessionId(), "");
}

}  // namespace
}  // namespace veldrin::analytics
