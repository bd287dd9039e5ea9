#include "lib/analytics/post_sender.h"

#include <istream>
#include <iterator>
#include <mutex>
#include <ostream>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SSLException.h>
#include <Poco/URI.h>
#include <openssl/crypto.h>

#include "core/log.h"

namespace veldrin::analytics {
namespace {

using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;

constexpr char kCipherList[] = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
constexpr int kVerificationDepth = 9;

struct Scheme {
  const char* resultCodeLine;
  const char* responseLine;
  const char* contentType;
};
const Scheme kHttp = {"AnalyticsLogger.PostEvent: Unexpected result code from HTTP POST: ",
                      "HTTP POST response was: ", "text/plain"};
const Scheme kHttps = {"AnalyticsLogger.PostEvent: Unexpected result code from HTTPS POST: ",
                       "HTTPS POST response was: ", "application/x-www-form-urlencoded"};

// The worker outlives main: OpenSSL's own clean-up at exit would free its
// tables under the worker, which then crashes or never frees its thread
// state, so OpenSSL is told to leave them to the end of the process. Only
// OpenSSL's first initialisation decides that, and any other user (the bug
// reporter, a certificate made at run time) may come before the first
// post, so it is done at load time.
[[maybe_unused]] const bool kSslLeftToProcessEnd =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

void InitializeSslOnce() {
  static std::once_flag once;
  std::call_once(once, [] { Poco::Net::initializeSSL(); });
}

// TLS 1.2, the server verified against the system's authorities (and the
// test's certificate when one is given).
Poco::Net::Context::Ptr MakeClientContext(const SendOptions& options) {
  InitializeSslOnce();
  return new Poco::Net::Context(Poco::Net::Context::TLSV1_2_CLIENT_USE, "", "", options.extraCaFile,
                                Poco::Net::Context::VERIFY_RELAXED, kVerificationDepth, true,
                                kCipherList);
}

void Exchange(Poco::Net::HTTPClientSession& session, const Scheme& scheme, const Post& post,
              const std::string& pathAndQuery, bool keepAlive) {
  const std::string body = post.message.Write();
  HTTPRequest request(HTTPRequest::HTTP_POST, pathAndQuery, HTTPRequest::HTTP_1_1);
  request.setContentType(scheme.contentType);
  if (!post.authorization.empty()) request.set("Authorization", post.authorization);
  request.setContentLength(static_cast<std::streamsize>(body.size()));
  if (keepAlive) request.setKeepAlive(true);
  session.sendRequest(request) << body;

  HTTPResponse response;
  std::istream& in = session.receiveResponse(response);
  if (response.getStatus() == HTTPResponse::HTTP_OK) return;
  LOG(analytics, 1) << scheme.resultCodeLine << static_cast<int>(response.getStatus());
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  LOG(analytics, 1) << scheme.responseLine << text;
}

void Send(const Post& post, const SendOptions& options) {
  const Poco::URI uri(post.url);
  const std::string pathAndQuery = uri.getPathAndQuery().empty() ? "/" : uri.getPathAndQuery();
  const Poco::Timespan timeout(std::chrono::microseconds(options.timeout).count());
  if (uri.getScheme() == "http") {
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    session.setTimeout(timeout);
    Exchange(session, kHttp, post, pathAndQuery, false);
  } else if (uri.getScheme() == "https") {
    Poco::Net::HTTPSClientSession session(uri.getHost(), uri.getPort(), MakeClientContext(options));
    session.setKeepAlive(true);
    session.setTimeout(timeout);
    Exchange(session, kHttps, post, pathAndQuery, true);
  }
}

}  // namespace

void SendPost(const Post& post, const SendOptions& options) {
  try {
    Send(post, options);
  } catch (const Poco::Net::SSLException& error) {
    LOG(analytics, 1) << "SSL exception occured!" << error.displayText();
  } catch (const Poco::Exception& error) {
    LOG(analytics, 1) << "error in PostJson: " << error.displayText();
  } catch (const std::exception& error) {
    LOG(analytics, 1) << "error in PostJson: " << error.what();
  } catch (...) {
    LOG(analytics, 1) << "unmatched exception in PostJson (probably writing json)";
  }
}

}  // namespace veldrin::analytics
