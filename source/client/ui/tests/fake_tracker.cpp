/*
 * Runs an in-process Poco HTTP server on a free loopback port and answers from a table that the
 * test fills. The server's threads and the test's thread meet in one shared state, guarded by its
 * mutex. A request goes from the factory to a new handler, which copies the matching answer and
 * records what it received before it replies. Construction starts the server and destruction stops
 * it, so answers can be set or changed while it listens.
 */
#include "client/ui/tests/fake_tracker.h"

#include <iterator>
#include <mutex>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/URI.h>

#include "lib/analytics/tls_client_context.h"

namespace veldrin::client::testing {

// Held through shared pointers by the tracker, the factory and the handlers, so a handler that is
// still finishing keeps it alive.
struct FakeTracker::State {
  mutable std::mutex mutex;
  std::map<std::string, std::pair<int, std::string>> answers;
  std::vector<TrackerRequest> requests;
};

namespace {

using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

class Handler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Handler(std::shared_ptr<FakeTracker::State> state) : state_(std::move(state)) {}

  void handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) override {
    TrackerRequest received;
    received.uri = request.getURI();
    received.contentType = request.get("Content-Type", "");
    received.apiKey = request.get("X-Redmine-API-Key", "<none>");
    // The body is read to its end before the mutex is taken, so a slow client does not block
    // SetAnswer or GetRequests.
    received.body.assign(std::istreambuf_iterator<char>(request.stream()),
                         std::istreambuf_iterator<char>());
    std::pair<int, std::string> answer{404, ""};
    {
      std::lock_guard<std::mutex> hold(state_->mutex);
      // The lookup uses the path without the query: "/issues.json?limit=1" finds the answer set
      // for "/issues.json", while the recorded uri keeps the query.
      const auto found = state_->answers.find(Poco::URI(received.uri).getPath());
      if (found != state_->answers.end()) answer = found->second;
      // Recorded before the reply is sent, so a test whose client has its answer already finds the
      // request in GetRequests.
      state_->requests.push_back(std::move(received));
    }
    response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(answer.first));
    response.setKeepAlive(false);
    response.setContentLength(static_cast<std::streamsize>(answer.second.size()));
    response.send() << answer.second;
  }

 private:
  std::shared_ptr<FakeTracker::State> state_;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Factory(std::shared_ptr<FakeTracker::State> state) : state_(std::move(state)) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const HTTPServerRequest&) override {
    return new Handler(state_);
  }

 private:
  std::shared_ptr<FakeTracker::State> state_;
};

// A null certificate gives plain HTTP. Returning the secure socket as a ServerSocket keeps TLS,
// because Poco sockets are handles to a shared implementation.
Poco::Net::ServerSocket MakeListener(const veldrin::testing::SelfSignedCertificate* certificate) {
  const Poco::Net::SocketAddress address("127.0.0.1", 0);
  if (!certificate) return Poco::Net::ServerSocket(address);
  veldrin::analytics::StartTls();
  Poco::Net::Context::Ptr context = new Poco::Net::Context(
      Poco::Net::Context::TLS_SERVER_USE, certificate->GetKeyFile().string(),
      certificate->GetCertificateFile().string(), "", Poco::Net::Context::VERIFY_NONE);
  return Poco::Net::SecureServerSocket(address, 64, context);
}

}  // namespace

struct FakeTracker::Server {
  Poco::Net::HTTPServer http;
  // Poco's server takes over the raw factory and parameter pointers, so nothing here deletes them.
  Server(std::shared_ptr<State> state, const Poco::Net::ServerSocket& socket)
      : http(new Factory(std::move(state)), socket, new Poco::Net::HTTPServerParams) {}
};

FakeTracker::FakeTracker(const veldrin::testing::SelfSignedCertificate* certificate)
    : state_(std::make_shared<State>()),
      server_(std::make_unique<Server>(state_, MakeListener(certificate))) {
  server_->http.start();
}

// Passing true also aborts connections in progress, so a client that stays connected does not hold
// up the destructor.
FakeTracker::~FakeTracker() { server_->http.stopAll(true); }

void FakeTracker::SetAnswer(const std::string& path, int status, const std::string& body) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->answers[path] = {status, body};
}

uint16_t FakeTracker::GetPort() const { return server_->http.port(); }

std::vector<TrackerRequest> FakeTracker::GetRequests() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->requests;
}

}  // namespace veldrin::client::testing
