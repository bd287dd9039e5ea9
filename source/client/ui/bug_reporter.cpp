/*
 * Files a bug report with a Redmine tracker over HTTP. Call checks the arguments, refreshes
 * endpoint_ and runs the whole exchange before it returns, so the deferred it hands back is
 * already settled and the caller is blocked meanwhile. PostRedmineIssues uploads the screenshot,
 * if wanted, and then the log, because the issue posted last must name the tokens those uploads
 * return. Post opens a new session for each request from endpoint_, which therefore has to be set
 * first.
 */
#include "client/ui/bug_reporter.h"

#include <fstream>
#include <istream>
#include <iterator>
#include <memory>
#include <sstream>
#include <utility>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/String.h>

#include "core/exception.h"
#include "core/issue_tracker.h"
#include "core/log.h"
#include "lib/analytics/tls_client_context.h"
#include "resources/read_stream.h"

namespace veldrin::client {
namespace {

using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;

constexpr char kApiKeyHeader[] = "X-Redmine-API-Key";
constexpr char kScreenshotFile[] = "bug_screenshot.png";
constexpr int kCreated = 201;

bool IsLoopbackHost(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

// Requests carry the API key, so unencrypted HTTP is accepted to this machine alone. Another
// scheme or host throws before anything is sent, and Call turns that into a rejection.
std::unique_ptr<Poco::Net::HTTPClientSession> OpenSession(const TrackerEndpoint& endpoint) {
  std::unique_ptr<Poco::Net::HTTPClientSession> session;
  if (endpoint.scheme == "https") {
    session = std::make_unique<Poco::Net::HTTPSClientSession>(
        endpoint.host, endpoint.port, analytics::MakeTlsClientContext(endpoint.extraCaFile));
  } else if (endpoint.scheme == "http" && IsLoopbackHost(endpoint.host)) {
    session = std::make_unique<Poco::Net::HTTPClientSession>(endpoint.host, endpoint.port);
  } else {
    throw core::Exception("refusing to send a bug report over " + endpoint.scheme + " to " +
                          endpoint.host);
  }
  session->setTimeout(Poco::Timespan(endpoint.timeoutSeconds, 0));
  return session;
}

// The port is written when it differs from the scheme's standard one: https on 8443 gives ":8443"
// after the host, on 443 nothing.
std::string AbsoluteUrl(const TrackerEndpoint& endpoint, const std::string& path) {
  const uint16_t standard = endpoint.scheme == "https" ? 443 : 80;
  std::string url = endpoint.scheme + "://" + endpoint.host;
  if (endpoint.port != standard) url += ":" + std::to_string(endpoint.port);
  return url + path;
}

// The request line and headers as sent, the API key's value left out.
std::string DescribeRequest(const HTTPRequest& request) {
  std::string text = request.getMethod() + " " + request.getURI() + " " + request.getVersion();
  for (const auto& [name, value] : request) {
    text += "\r\n" + name + ": ";
    // Header names are case-insensitive, so the key's header is recognised in whatever case it is
    // stored.
    if (Poco::icompare(name, std::string(kApiKeyHeader)) != 0) text += value;
  }
  return text;
}

std::string Unescaped(std::string text) {
  // After the erase, `at` points to the quote itself, so the search goes on one past it. {\"a\":1}
  // becomes {"a":1}.
  for (size_t at = text.find("\\\""); at != std::string::npos; at = text.find("\\\"", at + 1)) {
    text.erase(at, 1);
  }
  return text;
}

// The answer as JSON; a tracker that escapes its quotes once too often is
// read again without those escapes. False when neither parses.
bool ParseAnswer(const std::string& answer, json::Node& out) {
  try {
    std::string error;
    if (json::Node::Parse(answer, out, error)) return true;
    // Tried second, because removing the escapes would break a valid answer that has quotes inside
    // its strings.
    if (json::Node::Parse(Unescaped(answer), out, error)) return true;
    LOG(client.core, 1) << "failed to encode response: " << error;
  } catch (const std::exception& error) {
    LOG(client.core, 1) << "failed to encode response: " << error.what();
  }
  return false;
}

// Removes the file when the report is done with it, whatever happened.
struct RemoveOnExit {
  std::filesystem::path path;
  ~RemoveOnExit() {
    // The error_code overload does not throw on a failed removal; an exception leaving this
    // destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

}  // namespace

TrackerEndpoint TrackerEndpoint::FromSettings() {
  TrackerEndpoint endpoint;
  endpoint.host = core::GetIssueTrackerHost();
  return endpoint;
}

BugReporter::BugReporter(EndpointSource endpoint, ScreenshotWriter screenshot,
                         std::filesystem::path logFile, std::filesystem::path tempDirectory)
    : endpoint_source_(std::move(endpoint)),
      screenshot_(std::move(screenshot)),
      logFile_(std::move(logFile)),
      tempDirectory_(std::move(tempDirectory)) {}

BugReporter::BugReporter(TrackerEndpoint endpoint, ScreenshotWriter screenshot,
                         std::filesystem::path logFile, std::filesystem::path tempDirectory)
    : BugReporter([endpoint] { return endpoint; }, std::move(screenshot), std::move(logFile),
                  std::move(tempDirectory)) {
  // Filled at once, so Post has an endpoint even before the first Call.
  endpoint_ = endpoint_source_();
}

rpc::ReactorDeferredPtr BugReporter::Call(const rpc::Function& fn) {
  auto deferred = std::make_shared<rpc::ReactorDeferred>("filing bug");
  if (fn.args.GetType() != json::JSON_ARRAY || fn.args.GetSize() < 2) {
    deferred->RejectWithMsg("invalid arguments");
    return deferred;
  }
  try {
    // Asked again for each report, so a changed setting takes effect without a new reporter.
    // Inside the try, a failing source rejects the deferred.
    endpoint_ = endpoint_source_();
    const json::Node issue = fn.args.Get<json::Node>(0);
    const json::Node options = fn.args.Get<json::Node>(1);
    const bool screenshot =
        options.GetType() == json::JSON_NODE ? options.Get<bool>("screenshot", true) : true;
    json::Node result;
    if (PostRedmineIssues(issue, screenshot, result)) {
      deferred->Resolve(result);
    } else {
      // After a refused upload, result is still the default node. After a refused issue, it holds
      // the tracker's answer if that parsed.
      deferred->Reject(result);
    }
  } catch (const Poco::Exception& error) {
    // Caught before std::exception, its base, because what() gives just the kind of error while
    // displayText() adds the message.
    deferred->RejectWithMsg(error.displayText());
  } catch (const std::exception& error) {
    deferred->RejectWithMsg(error.what());
  }
  return deferred;
}

bool BugReporter::PostRedmineIssues(json::Node issue, bool attachScreenshot, json::Node& result) {
  if (issue.GetType() != json::JSON_NODE) throw core::Exception("the issue is no object");
  const std::string key = issue.Get<std::string>("key", "");
  json::Node uploads(json::JSON_ARRAY);
  const auto addUpload = [&uploads](const std::string& token, const char* name, const char* type) {
    json::Node entry;
    entry.Set<std::string>("token", token);
    entry.Set<std::string>("filename", name);
    entry.Set<std::string>("content_type", type);
    uploads.Add(entry);
  };

  std::string token;
  if (attachScreenshot) {
    if (!PostRedmineUpload(key, ReadScreenshot(), token)) return false;
    addUpload(token, "screenshot.png", "image/png");
  }
  std::string log;
  // A log that cannot be opened is uploaded as empty, so the report still goes out.
  if (std::ifstream in; res::OpenRegularFile(logFile_, in)) {
    log = res::ReadStreamContentsClipped(in, kLogLimit);
  }
  if (!PostRedmineUpload(key, log, token)) return false;
  addUpload(token, "brindlemoor.log", "text/plain");
  issue.Set<json::Node>("issue.uploads", uploads);

  json::Node shown = issue;
  // The copy for the log loses its "key" member; the issue posted below keeps it, since that
  // request carries the key in its body and not in a header.
  if (const json::Node* keyMember = shown.FindMember("key")) {
    json::Node withoutKey;
    for (const json::Node& member : shown) {
      if (&member != keyMember) withoutKey.AppendChild(member);
    }
    shown = withoutKey;
  }
  LOG(client.core, 1) << "PostRedmineIssues: " << shown.WriteFormatted();

  std::string answer;
  const int status = Post("/issues.json", "application/json", "", issue.Write(), answer);
  LOG(client.core, 1) << "PostRedmineIssues response (" << answer.size() << " bytes): " << answer;
  json::Node parsed;
  if (ParseAnswer(answer, parsed)) result = parsed;
  // The status alone decides success; an answer that does not parse just leaves result untouched.
  return status == kCreated;
}

bool BugReporter::PostRedmineUpload(const std::string& key, const std::string& bytes,
                                    std::string& token) {
  std::string answer;
  const int status = Post("/uploads.json", "application/octet-stream", key, bytes, answer);
  LOG(client.core, 1) << "PostRedmineUpload response " << status << " (" << answer.size()
                      << " bytes): " << answer;
  if (status != kCreated) return false;
  json::Node parsed;
  token = ParseAnswer(answer, parsed) ? parsed.Get<std::string>("upload.token", "") : "";
  return true;
}

int BugReporter::Post(const std::string& path, const std::string& contentType,
                      const std::string& apiKey, const std::string& body, std::string& answer) {
  const std::unique_ptr<Poco::Net::HTTPClientSession> session = OpenSession(endpoint_);
  HTTPRequest request(HTTPRequest::HTTP_POST, AbsoluteUrl(endpoint_, path), HTTPRequest::HTTP_1_1);
  const bool upload = path == "/uploads.json";
  if (upload) request.set(kApiKeyHeader, apiKey);
  request.setContentType(contentType);
  // Must equal the bytes streamed below, as it tells the tracker where the body ends.
  request.setContentLength(static_cast<std::streamsize>(body.size()));
  if (upload) LOG(client.core, 1) << "PostRedmineUpload: " << DescribeRequest(request);
  session->sendRequest(request) << body;
  HTTPResponse response;
  std::istream& in = session->receiveResponse(response);
  // The stream belongs to the session, which ends with this method, so the answer is copied out
  // here.
  answer.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return static_cast<int>(response.getStatus());
}

std::string BugReporter::ReadScreenshot() {
  // Declared before the stream, so it is destroyed after it: the file is closed by the time it is
  // removed, which Windows requires. It also cleans up when the writer or the check below throws.
  const RemoveOnExit file{tempDirectory_ / kScreenshotFile};
  screenshot_(file.path);
  std::ifstream in;
  if (!res::OpenRegularFile(file.path, in)) {
    throw core::Exception("no screenshot was written to " + file.path.string());
  }
  return res::ReadStreamContents(in);
}

}  // namespace veldrin::client
