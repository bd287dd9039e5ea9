#include "lib/analytics/post_sender.h"

#include <istream>
#include <iterator>
#include <ostream>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLException.h>
#include <Poco/URI.h>

#include "core/log.h"
#include "lib/analytics/tls_client_context.h"

namespace veldrin::analytics {
namespace {

using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;

struct Scheme {
  const char* resultCodeLine;
  const char* responseLine;
  const char* contentType;
};
const Scheme kHttp = {"AnalyticsLogger.PostEvent: Unexpected result code from HTTP POST: ",
                      "HTTP POST response was: ", "text/plain"};
const Scheme kHttps = {"AnalyticsLogger.PostEvent: Unexpected result code from HTTPS POST: ",
                       "HTTPS POST response was: ", "application/x-www-form-urlencoded"};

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
    Poco::Net::HTTPSClientSession session(uri.getHost(), uri.getPort(),
                                          MakeTlsClientContext(options.extraCaFile));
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
