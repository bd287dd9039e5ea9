/*
 * Tests the bug reporter against trackers on the loopback interface that record what they are
 * sent. A report goes in as a remote call, and the reporter uploads the screenshot and the log,
 * then files an issue that names both by their upload tokens. Report returns the reply and the
 * deferred's state, and the tests compare these with the requests the tracker saw and with the
 * files left on disk. Further cases cover refusals, servers that do not answer properly, bad
 * arguments and certificates. The last test runs a separate program to see how OpenSSL behaves at
 * exit.
 */
#include "client/ui/bug_reporter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "client/core/tests/json_text.h"
#include "client/ui/tests/fake_tracker.h"
#include "core/process.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "lib/analytics/tests/self_signed_certificate.h"
#include "lib/analytics/tests/test_servers.h"

namespace veldrin::client {
namespace {

using testing::FakeTracker;
using testing::TrackerRequest;

constexpr char kUploadAnswer[] = R"({"upload":{"token":"tok-1"}})";
// The escaped quotes are valid JSON and have to be read as they stand, although the reporter also
// accepts an answer whose quotes carry one backslash too many.
constexpr char kIssueAnswer[] = R"({"issue":{"id":77,"subject":"a \"quoted\" word"}})";
constexpr char kApiKey[] = "secret-key-123";
// Starts with a byte above 127, so the upload has to pass it on as raw bytes. The hex escape ends
// at the P, which is no hex digit.
constexpr char kPng[] = "\x89PNG fake image bytes";

rpc::Function ReportCall(const std::string& args) {
  return rpc::Function(nullptr, rpc::NextCallId(), "veldrin:post_redmine_issues",
                       testing::ParseJson(args));
}

// The empty second object leaves the options at their defaults, with which a screenshot is taken
// and uploaded.
const std::string kReport =
    std::string(R"([{"key": ")") + kApiKey + R"(", "issue": {"subject": "it broke"}}, {}])";

// A report against a loopback tracker, with a log and a screenshot writer
// of the test's own.
class BugReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() /
              ("veldrin_bug_report_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    WriteLog("line one\nline two\n");
    tracker_.SetAnswer("/uploads.json", 201, kUploadAnswer);
    tracker_.SetAnswer("/issues.json", 201, kIssueAnswer);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  void WriteLog(const std::string& text) { std::ofstream(LogPath(), std::ios::binary) << text; }
  std::filesystem::path LogPath() const { return folder_ / "brindlemoor.log"; }

  TrackerEndpoint Loopback(uint16_t port) const {
    TrackerEndpoint endpoint;
    endpoint.scheme = "http";
    endpoint.host = "127.0.0.1";
    endpoint.port = port;
    // One second keeps the case of a server that never answers short, as the reporter waits out
    // the whole limit there.
    endpoint.timeoutSeconds = 1;
    return endpoint;
  }

  // The screenshot callback captures the fixture, so the reporter must not outlive the test. It
  // notes the path before it may throw, which lets a test check that no file is left there after a
  // failure, and an empty screenshotPath_ means it was not called.
  BugReporter MakeReporter(TrackerEndpoint endpoint) {
    return BugReporter(
        std::move(endpoint),
        [this](const std::filesystem::path& path) {
          screenshotPath_ = path;
          if (failScreenshot_) throw std::runtime_error("no frame to capture");
          std::ofstream(path, std::ios::binary) << kPng;
        },
        LogPath(), folder_);
  }

  // The reply text of a report; `state` is the deferred's state name.
  std::string Report(BugReporter& reporter, const std::string& args, std::string& state) {
    // The deferred is already settled when Call returns, so its state and reply can be read
    // without waiting.
    const rpc::ReactorDeferredPtr deferred = reporter.Call(ReportCall(args));
    state = deferred->GetStateName();
    return testing::ReplyText(deferred);
  }

  std::filesystem::path folder_;
  std::filesystem::path screenshotPath_;
  bool failScreenshot_ = false;
  FakeTracker tracker_;
};

TEST_F(BugReporterTest, UploadsScreenshotAndLogThenFilesTheIssue) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.client.core, 1);
  BugReporter reporter = MakeReporter(Loopback(tracker_.GetPort()));
  std::string state;
  const json::Node reply = testing::ParseJson(Report(reporter, kReport, state));
  EXPECT_EQ(state, "resolved");
  EXPECT_EQ(reply.Get<int>("issue.id", 0), 77);

  const std::vector<TrackerRequest> requests = tracker_.GetRequests();
  // The order is fixed: screenshot, log, issue. The issue has to come last because it quotes the
  // tokens from the answers to the uploads.
  ASSERT_EQ(requests.size(), 3u);
  const std::string base = "http://127.0.0.1:" + std::to_string(tracker_.GetPort());
  EXPECT_EQ(requests[0].uri, base + "/uploads.json");
  EXPECT_EQ(requests[0].apiKey, kApiKey);
  EXPECT_EQ(requests[0].contentType, "application/octet-stream");
  EXPECT_EQ(requests[0].body, kPng);
  EXPECT_EQ(requests[1].body, "line one\nline two\n");
  EXPECT_EQ(requests[2].uri, base + "/issues.json");
  EXPECT_EQ(requests[2].apiKey, "<none>");
  EXPECT_EQ(requests[2].contentType, "application/json");

  const json::Node issue = testing::ParseJson(requests[2].body);
  EXPECT_EQ(issue.Get<std::string>("key"), kApiKey);
  EXPECT_EQ(issue.Get<std::string>("issue.subject"), "it broke");
  const json::Node uploads = issue.Get<json::Node>("issue.uploads");
  ASSERT_EQ(uploads.GetSize(), 2u);
  const json::Node shot = uploads.Get<json::Node>(0);
  EXPECT_EQ(shot.Get<std::string>("token"), "tok-1");
  EXPECT_EQ(shot.Get<std::string>("filename"), "screenshot.png");
  EXPECT_EQ(shot.Get<std::string>("content_type"), "image/png");
  EXPECT_EQ(uploads.Get<json::Node>(1).Get<std::string>("filename"), "brindlemoor.log");
  EXPECT_EQ(uploads.Get<json::Node>(1).Get<std::string>("content_type"), "text/plain");

  EXPECT_EQ(screenshotPath_, folder_ / "bug_screenshot.png");
  // The picture is written to the reporter's folder only for the upload and is gone once the
  // report is done.
  EXPECT_FALSE(std::filesystem::exists(screenshotPath_));
  bool loggedIssue = false;
  for (const std::string& line : log.Messages()) {
    // The key must not show up in the log, although it is part of the issue's JSON. loggedIssue
    // makes sure that the line about the issue was written, since an empty log would pass the
    // search too.
    EXPECT_EQ(line.find(kApiKey), std::string::npos) << line;
    loggedIssue |= line.find("PostRedmineIssues: ") != std::string::npos;
  }
  EXPECT_TRUE(loggedIssue);
}

TEST_F(BugReporterTest, WithoutScreenshotOnlyTheLogIsUploaded) {
  BugReporter reporter = MakeReporter(Loopback(tracker_.GetPort()));
  std::string state;
  Report(reporter, R"([{"issue": {}}, {"screenshot": false}])", state);
  EXPECT_EQ(state, "resolved");
  const std::vector<TrackerRequest> requests = tracker_.GetRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].apiKey, "");  // no key given: an empty one
  const json::Node issue = testing::ParseJson(requests[1].body);
  // Without a key the issue has no "key" member at all, rather than an empty one.
  EXPECT_EQ(issue.FindMember("key"), nullptr);
  ASSERT_EQ(issue.Get<json::Node>("issue.uploads").GetSize(), 1u);
  EXPECT_TRUE(screenshotPath_.empty());
}

TEST_F(BugReporterTest, LongLogsAreClippedAroundTheMarker) {
  // The limit is 262144 bytes, twice 131072. A log of just that size is sent whole; one byte more
  // and it is clipped.
  for (size_t size : {size_t{262144}, size_t{262145}}) {
    SCOPED_TRACE(size);
    WriteLog(std::string(size - 1, 'x') + "E");
    // A tracker of its own for each size, so that the first recorded request is this round's log.
    FakeTracker tracker;
    tracker.SetAnswer("/uploads.json", 201, kUploadAnswer);
    tracker.SetAnswer("/issues.json", 201, kIssueAnswer);
    BugReporter reporter = MakeReporter(Loopback(tracker.GetPort()));
    std::string state;
    Report(reporter, R"([{"issue": {}}, {"screenshot": false}])", state);
    const std::string sent = tracker.GetRequests().at(0).body;
    if (size == 262144) {
      EXPECT_EQ(sent.size(), size);
    } else {
      // The first 131072 bytes, a marker of 19 and the last 131072 make 262163. The log of 262145
      // bytes loses one byte and so gets 18 longer, and the final E shows that its end was kept.
      EXPECT_EQ(sent.size(), 262163u);
      EXPECT_EQ(sent.substr(131072, 19), "\n\n... clipped ...\n\n");
      EXPECT_EQ(sent.back(), 'E');
    }
  }
}

TEST_F(BugReporterTest, TrackerRefusalsRejectWithItsAnswer) {
  struct Case {
    const char* name;
    int uploadStatus;
    int issueStatus;
    const char* issueBody;
    size_t requests;
    const char* state;
    const char* reply;
  };
  const Case cases[] = {
      {"upload refused", 500, 201, kIssueAnswer, 1, "rejected", "{}"},
      {"issue refused", 201, 422, R"({"errors":["Subject cannot be blank"]})", 3, "rejected",
       R"({"errors":["Subject cannot be blank"]})"},
      {"issue answer is garbage", 201, 500, "<html>oops", 3, "rejected", "{}"},
      {"quotes escaped once too often", 201, 201, R"({\"issue\":{\"id\":5}})", 3, "resolved",
       R"({"issue":{"id":5}})"},
  };
  // A refused upload ends the report after one request, with an empty reply. Its body still holds
  // a valid token, so it is the status that decides. A refused issue passes on the tracker's JSON,
  // or an empty object if the answer cannot be parsed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTracker tracker;
    tracker.SetAnswer("/uploads.json", c.uploadStatus, kUploadAnswer);
    tracker.SetAnswer("/issues.json", c.issueStatus, c.issueBody);
    BugReporter reporter = MakeReporter(Loopback(tracker.GetPort()));
    std::string state;
    const std::string reply = Report(reporter, kReport, state);
    EXPECT_EQ(state, c.state);
    // Both sides are parsed and written again, so spacing in the tracker's answer makes no
    // difference.
    EXPECT_EQ(testing::ParseJson(reply).Write(), testing::ParseJson(c.reply).Write());
    EXPECT_EQ(tracker.GetRequests().size(), c.requests);
    // The screenshot has to go on the refused paths as well, not just after a success.
    EXPECT_FALSE(std::filesystem::exists(screenshotPath_));
  }
}

TEST_F(BugReporterTest, UnreachableTrackersRejectWithTheErrorText) {
  veldrin::testing::MisbehavingServer hang(veldrin::testing::MisbehavingServer::Kind::Hang);
  veldrin::testing::MisbehavingServer garbage(veldrin::testing::MisbehavingServer::Kind::Garbage);
  TrackerEndpoint foreign = Loopback(80);
  foreign.host = "issues.example.org";
  const struct {
    const char* name;
    TrackerEndpoint endpoint;
  } cases[] = {
      {"refused", Loopback(veldrin::testing::GetRefusingPort())},
      {"never answers", Loopback(hang.GetPort())},
      {"no http", Loopback(garbage.GetPort())},
      {"plain http off this machine", foreign},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BugReporter reporter = MakeReporter(c.endpoint);
    std::string state;
    const json::Node reply = testing::ParseJson(Report(reporter, kReport, state));
    EXPECT_EQ(state, "rejected");
    // Only the presence of an error text is checked, since its wording differs with the way the
    // connection failed. A tracker that refuses is different: its own answer becomes the reply.
    EXPECT_NE(reply.Get<std::string>("error", ""), "");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "bug_screenshot.png"));
  }
}

TEST_F(BugReporterTest, BadCallsAreRefusedBeforeAnyRequest) {
  BugReporter reporter = MakeReporter(Loopback(tracker_.GetPort()));
  const struct {
    const char* args;
    const char* error;
  } cases[] = {
      {"[]", "invalid arguments"},
      {R"([{"issue": {}}])", "invalid arguments"},
      {R"(["text", {}])", "the issue is no object"},
  };
  // The second case has a valid issue but no options object, and both arguments are required. The
  // third has two arguments, but the first is a string.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string state;
    EXPECT_EQ(testing::ParseJson(Report(reporter, c.args, state)).Get<std::string>("error", ""),
              c.error);
    EXPECT_EQ(state, "rejected");
  }
  // The callback reads this flag when it is called, so it takes effect on the reporter made above.
  // The exception's message becomes the error of the reply.
  failScreenshot_ = true;
  std::string state;
  EXPECT_EQ(testing::ParseJson(Report(reporter, kReport, state)).Get<std::string>("error", ""),
            "no frame to capture");
  // Covers the calls above together, as they share one tracker: a failed screenshot also stops the
  // report before the log is uploaded.
  EXPECT_TRUE(tracker_.GetRequests().empty());
  EXPECT_FALSE(std::filesystem::exists(screenshotPath_));
}

TEST_F(BugReporterTest, HttpsVerifiesTheTrackersCertificate) {
  const veldrin::testing::SelfSignedCertificate certificate;
  FakeTracker tracker(&certificate);
  tracker.SetAnswer("/uploads.json", 201, kUploadAnswer);
  tracker.SetAnswer("/issues.json", 201, kIssueAnswer);
  TrackerEndpoint endpoint;
  endpoint.host = "localhost";
  endpoint.port = tracker.GetPort();
  endpoint.timeoutSeconds = 5;

  BugReporter untrusted = MakeReporter(endpoint);
  std::string state;
  Report(untrusted, kReport, state);
  EXPECT_EQ(state, "rejected");
  // The handshake fails on the unknown certificate, so no request, and with it no key, reaches the
  // tracker.
  EXPECT_TRUE(tracker.GetRequests().empty());

  // MakeReporter took its endpoint by value, so this changes only the reporter made next. The same
  // tracker then counts three requests, the ones from the trusted report alone.
  endpoint.extraCaFile = certificate.GetCertificateFile().string();
  BugReporter trusted = MakeReporter(endpoint);
  EXPECT_EQ(testing::ParseJson(Report(trusted, kReport, state)).Get<int>("issue.id", 0), 77);
  EXPECT_EQ(state, "resolved");
  ASSERT_EQ(tracker.GetRequests().size(), 3u);
  EXPECT_EQ(tracker.GetRequests()[0].uri,
            "https://localhost:" + std::to_string(tracker.GetPort()) + "/uploads.json");
}

// The analytics worker is stopped only by the exit order, so OpenSSL must
// not clean up at exit before it, also when a bug report over HTTPS is what
// starts OpenSSL. The report runs in a program of its own that links the
// bug reporter and what it needs, so that no other part of the engine can
// start OpenSSL in its place.
TEST_F(BugReporterTest, AnHttpsReportStartsOpenSslWithItsCleanUpLeftToTheEnd) {
  // The program's path is passed twice, once as the file to run and once as argv[0], so that the
  // port becomes argv[1].
  core::Process probe(
      VELDRIN_BUG_REPORT_PROBE,
      {VELDRIN_BUG_REPORT_PROBE, std::to_string(veldrin::testing::GetRefusingPort())});
  probe.Join();
  ASSERT_TRUE(probe.GetWaitStatus());
  // The probe leaves through std::exit, and its OPENSSL_atexit callback would change the exit code
  // to 3 if OpenSSL cleaned up among the exit handlers. Zero therefore means that the report was
  // rejected and that this clean-up did not run.
  EXPECT_EQ(*probe.GetWaitStatus(), 0) << "3: OpenSSL cleaned up at exit; 4: not rejected";
}

}  // namespace
}  // namespace veldrin::client
