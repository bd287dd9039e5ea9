/*
 * Runs real servers on loopback ports inside the test process. RecordingServer's handlers run on
 * Poco's threads and share one mutex-guarded State with the test, which sets the answer there and
 * waits there for the requests. MisbehavingServer needs no HTTP at all and serves its raw socket
 * from one thread of its own. The listeners bind to port 0, so the system picks a free port and
 * tests can run side by side; the chosen port is read back from the socket.
 */
#include "lib/analytics/tests/test_servers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <istream>
#include <iterator>
#include <mutex>
#include <thread>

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
#include <Poco/Net/StreamSocket.h>

#include "lib/analytics/tls_client_context.h"

namespace veldrin::testing {

// The mutex guards the posts and the answer, which the test and the handler threads both touch.
// The server object, the factory and the handlers hold it by shared pointer, so it lives as long
// as the last of them.
struct RecordingServer::State {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<ReceivedPost> posts;
  int status = 200;
  std::string body;
};

namespace {

using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

class RecordingHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit RecordingHandler(std::shared_ptr<RecordingServer::State> state)
      : state_(std::move(state)) {}

  // Reads the whole request, answers, and records last. A client may therefore have its answer
  // before the post is in the list, so a test has to go through WaitForPosts even when its client
  // has finished.
  void handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) override {
    ReceivedPost post;
    post.method = request.getMethod();
    post.uri = request.getURI();
    post.version = request.getVersion();
    post.contentType = request.get("Content-Type", "");
    // A missing header leaves the optional empty, which a test can tell from a header sent with an
    // empty value.
    if (request.has("Authorization")) post.authorization = request.get("Authorization");
    if (request.has("Content-Length")) post.contentLength = request.get("Content-Length");
    post.keepAlive = request.getKeepAlive();
    post.body.assign(std::istreambuf_iterator<char>(request.stream()),
                     std::istreambuf_iterator<char>());
    post.clientPort = request.clientAddress().port();
    int status;
    std::string body;
    {
      // The answer is copied out so that the lock isn't held while the network is written; a later
      // SetAnswer affects later requests.
      std::lock_guard<std::mutex> hold(state_->mutex);
      status = state_->status;
      body = state_->body;
    }
    response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    // Closing after each answer keeps the client's connections countable.
    response.setKeepAlive(false);
    // A 204 has no body by definition, so any text set for it is left out, and no length is
    // announced.
    if (status == 204) {
      response.send();
    } else {
      // The length has to be set before send(), which writes the header and returns the stream for
      // the body.
      response.setContentLength(static_cast<std::streamsize>(body.size()));
      response.send() << body;
    }
    {
      std::lock_guard<std::mutex> hold(state_->mutex);
      state_->posts.push_back(std::move(post));
    }
    state_->arrived.notify_all();
  }

 private:
  std::shared_ptr<RecordingServer::State> state_;
};

class RecordingFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit RecordingFactory(std::shared_ptr<RecordingServer::State> state)
      : state_(std::move(state)) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const HTTPServerRequest&) override {
    // Poco takes ownership of the handler and deletes it after the request.
    return new RecordingHandler(state_);
  }

 private:
  std::shared_ptr<RecordingServer::State> state_;
};

// A null certificate gives a plain listener, any other a TLS one. Returning the secure socket as
// its base class loses nothing, since Poco's sockets are handles to a shared implementation.
Poco::Net::ServerSocket MakeListener(const SelfSignedCertificate* certificate) {
  const Poco::Net::SocketAddress address("127.0.0.1", 0);
  if (!certificate) return Poco::Net::ServerSocket(address);
  // OpenSSL must be started this way before the first context is built.
  veldrin::analytics::StartTls();
  // VERIFY_NONE means that clients need no certificate of their own; checking this server's
  // certificate is up to the client.
  Poco::Net::Context::Ptr context = new Poco::Net::Context(
      Poco::Net::Context::TLS_SERVER_USE, certificate->GetKeyFile().string(),
      certificate->GetCertificateFile().string(), "", Poco::Net::Context::VERIFY_NONE);
  return Poco::Net::SecureServerSocket(address, 64, context);
}

}  // namespace

// The Poco server shares ownership of the factory and the parameters, so neither is deleted here.
struct RecordingServer::Server {
  Poco::Net::HTTPServer http;
  Server(std::shared_ptr<State> state, const Poco::Net::ServerSocket& socket)
      : http(new RecordingFactory(std::move(state)), socket, new Poco::Net::HTTPServerParams) {}
};

// The state is declared before the server and so exists when the server's factory takes its copy.
RecordingServer::RecordingServer(const SelfSignedCertificate* certificate)
    : state_(std::make_shared<State>()),
      server_(std::make_unique<Server>(state_, MakeListener(certificate))),
      secure_(certificate != nullptr) {
  server_->http.start();
}

// Ends open connections too, so a client that lingers cannot hold up the end of a test.
RecordingServer::~RecordingServer() { server_->http.stopAll(true); }

void RecordingServer::SetAnswer(int status, const std::string& body) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->status = status;
  state_->body = body;
}

// The certificate is made out to "localhost", so the secure address must use that name for the
// host check to pass.
std::string RecordingServer::GetUrl(const std::string& pathAndQuery) const {
  const std::string port = std::to_string(server_->http.port());
  return (secure_ ? "https://localhost:" : "http://127.0.0.1:") + port + pathAndQuery;
}

std::vector<ReceivedPost> RecordingServer::WaitForPosts(size_t count) const {
  std::unique_lock<std::mutex> hold(state_->mutex);
  // The predicate also covers posts that came before the call. After ten seconds the list is
  // returned as it is, possibly shorter than `count`, so callers must check its size.
  state_->arrived.wait_for(hold, std::chrono::seconds(10),
                           [&] { return state_->posts.size() >= count; });
  return state_->posts;
}

struct MisbehavingServer::Impl {
  Impl(Kind kind) : kind(kind), listener(Poco::Net::SocketAddress("127.0.0.1", 0)) {
    // Started in the constructor's body, when the members that Serve reads are all initialised.
    thread = std::thread([this] { Serve(); });
  }
  // The thread must be joined before the listener it polls is destroyed.
  ~Impl() {
    stop = true;
    thread.join();
  }

  void Serve() {
    // Keeps hung connections open: dropping the last handle would close the socket, and the client
    // would see an end instead of silence.
    std::vector<Poco::Net::StreamSocket> held;
    const Poco::Timespan tick(0, 50000);
    while (!stop) {
      // Polls for 50 ms at a time; a blocking accept would never notice `stop`, and the destructor
      // would wait forever.
      if (!listener.poll(tick, Poco::Net::Socket::SELECT_READ)) continue;
      Poco::Net::StreamSocket peer = listener.acceptConnection();
      if (kind == Kind::Hang) {
        held.push_back(peer);
        continue;
      }
      Answer(peer);
    }
  }

  // Waits for the client's first bytes (a request head or a TLS hello),
  // then writes what no client can read and closes.
  static void Answer(Poco::Net::StreamSocket& peer) {
    const std::string garbage = "\x01\x02 this is no HTTP\r\n\r\n";
    char buffer[4096];
    try {
      // A silent client ends in a timeout exception after two seconds, so it cannot block the
      // thread for good.
      peer.setReceiveTimeout(Poco::Timespan(2, 0));
      if (peer.receiveBytes(buffer, sizeof buffer) <= 0) return;
      peer.sendBytes(garbage.data(), static_cast<int>(garbage.size()));
      peer.shutdown();
    } catch (const Poco::Exception&) {
      // A client that gave up first: nothing to answer.
    }
  }

  Kind kind;
  Poco::Net::ServerSocket listener;
  std::atomic<bool> stop{false};
  std::thread thread;
};

MisbehavingServer::MisbehavingServer(Kind kind) : impl_(std::make_unique<Impl>(kind)) {}
MisbehavingServer::~MisbehavingServer() = default;
uint16_t MisbehavingServer::GetPort() const { return impl_->listener.address().port(); }

// The system picks a free port, and closing the socket at once leaves it without a listener, so a
// connection to it is refused.
uint16_t GetRefusingPort() {
  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
  const uint16_t port = socket.address().port();
  socket.close();
  return port;
}

}  // namespace veldrin::testing
