#include "lib/analytics/post_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <openssl/crypto.h>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "lib/analytics/tests/test_servers.h"

namespace veldrin::analytics {
namespace {

using testing::MisbehavingServer;
using testing::RecordingServer;

json::Node Message(const std::string& text) {
  json::Node message;
  message.Set<std::string>("text", text);
  message.Set<int>("count", 2);
  return message;
}

std::vector<std::string> AnalyticsMessages(const testing::LogFile& log) {
  std::vector<std::string> messages;
  for (const auto& entry : log.Entries()) {
    if (entry.category == "analytics") messages.push_back(entry.message);
  }
  return messages;
}

const SendOptions kQuick{std::chrono::milliseconds(500), ""};

// "analytics" at the configuration's default level, as a started game has it.
class SendPostTest : public ::testing::Test {
 protected:
  testing::ScopedCategoryLevel level_{log::categories.analytics, 2};
};

TEST_F(SendPostTest, HttpPostCarriesTheCompactBodyAndItsHeaders) {
  RecordingServer server;
  testing::LogFile log;
  SendPost(Post{Message("a b"), server.GetUrl("/messages?x=1"), "Bearer k"}, kQuick);
  SendPost(Post{Message("c"), server.GetUrl("/messages"), ""}, kQuick);
  const auto posts = server.WaitForPosts(2);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].uri, "/messages?x=1");
  EXPECT_EQ(posts[0].version, "HTTP/1.1");
  EXPECT_EQ(posts[0].contentType, "text/plain");
  EXPECT_EQ(posts[0].authorization, std::optional<std::string>("Bearer k"));
  EXPECT_EQ(posts[0].body, R"({"text":"a b","count":2})");
  EXPECT_EQ(posts[0].contentLength, std::to_string(posts[0].body.size()));
  EXPECT_EQ(posts[1].authorization, std::nullopt);
  EXPECT_TRUE(AnalyticsMessages(log).empty());
}

TEST_F(SendPostTest, HttpsPostVerifiesTheServerAndUsesItsContentType) {
  testing::SelfSignedCertificate certificate;
  RecordingServer server(&certificate);
  const SendOptions trusting{std::chrono::milliseconds(2000),
                             certificate.GetCertificateFile().string()};
  testing::LogFile log;
  SendPost(Post{Message("secure"), server.GetUrl("/messages"), ""}, trusting);
  const auto posts = server.WaitForPosts(1);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_TRUE(posts[0].keepAlive);
  EXPECT_EQ(posts[0].body, R"({"text":"secure","count":2})");
  EXPECT_TRUE(AnalyticsMessages(log).empty());
}

TEST_F(SendPostTest, UnexpectedStatusIsLoggedWithTheResponseBody) {
  struct Case {
    int status;
    const char* body;
  };
  const Case cases[] = {{204, ""}, {500, "broken today"}};
  testing::SelfSignedCertificate certificate;
  RecordingServer http;
  RecordingServer https(&certificate);
  const SendOptions trusting{std::chrono::milliseconds(2000),
                             certificate.GetCertificateFile().string()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    http.SetAnswer(c.status, c.body);
    https.SetAnswer(c.status, c.body);
    testing::LogFile log;
    SendPost(Post{Message("x"), http.GetUrl("/m"), ""}, trusting);
    SendPost(Post{Message("x"), https.GetUrl("/m"), ""}, trusting);
    const std::string status = std::to_string(c.status);
    EXPECT_EQ(AnalyticsMessages(log),
              (std::vector<std::string>{
                  "AnalyticsLogger.PostEvent: Unexpected result code from HTTP POST: " + status,
                  std::string("HTTP POST response was: ") + c.body,
                  "AnalyticsLogger.PostEvent: Unexpected result code from HTTPS POST: " + status,
                  std::string("HTTPS POST response was: ") + c.body}));
  }
}

TEST_F(SendPostTest, OtherSchemesSendAndLogNothing) {
  RecordingServer server;
  testing::LogFile log;
  std::string url = server.GetUrl("/m");
  url.replace(0, 4, "ftp");
  SendPost(Post{Message("x"), url, ""}, kQuick);
  EXPECT_TRUE(AnalyticsMessages(log).empty());
  EXPECT_TRUE(server.WaitForPosts(0).empty());
}

// Every endpoint failure becomes one line on "analytics"; nothing escapes.
TEST_F(SendPostTest, EndpointFailuresAreLoggedNotThrown) {
  testing::SelfSignedCertificate certificate;
  RecordingServer untrusted(&certificate);
  MisbehavingServer hanging(MisbehavingServer::Kind::Hang);
  MisbehavingServer garbage(MisbehavingServer::Kind::Garbage);
  const std::string local = "http://127.0.0.1:";
  struct Case {
    const char* name;
    std::string url;
    const char* start;
  };
  const Case cases[] = {
      {"refused", local + std::to_string(testing::GetRefusingPort()) + "/m", "error in PostJson: "},
      {"hangs", local + std::to_string(hanging.GetPort()) + "/m", "error in PostJson: "},
      {"garbage", local + std::to_string(garbage.GetPort()) + "/m", "error in PostJson: "},
      {"untrusted certificate", untrusted.GetUrl("/m"), "SSL exception occured!"},
      {"TLS to a plain server", "https://127.0.0.1:" + std::to_string(garbage.GetPort()) + "/m",
       "SSL exception occured!"},
      {"no host", "http:///m", "error in PostJson: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogFile log;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(SendPost(Post{Message("x"), c.url, ""}, kQuick));
    // A server that never answers would hold a send without its timeout for
    // ever; the bound leaves room for a TLS context built from the system's
    // authorities, which takes seconds under the sanitizers.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    const auto messages = AnalyticsMessages(log);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind(c.start, 0), 0u) << messages[0];
    EXPECT_GT(messages[0].size(), std::string(c.start).size()) << "the error's own text";
  }
  EXPECT_TRUE(untrusted.WaitForPosts(0).empty());
}

// The process's analytics worker is stopped only by the exit order, so
// OpenSSL must not clean up at exit before it, even when something else (the
// bug reporter, a certificate made at run time) initialises OpenSSL first.
TEST(SendPostExit, OpenSslLeavesItsCleanUpToTheEndWhoeverInitialisesItFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
        OPENSSL_atexit([] { std::_Exit(3); });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace veldrin::analytics
