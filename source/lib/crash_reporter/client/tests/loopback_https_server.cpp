/*
 * Runs a small HTTPS server that records each request and answers "ok". The constructor makes the
 * certificate and opens the listening socket; Start then builds a Poco server whose factory gives
 * every request its own handler. The handlers run on pool threads and append to a list shared with
 * the test's thread, which a mutex guards.
 */
#include "lib/crash_reporter/client/tests/loopback_https_server.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>

#include <functional>
#include <stdexcept>

#include "core/process.h"
#include "lib/analytics/tls_client_context.h"

namespace veldrin::testing {
namespace {

// The key and certificate in `folder`, made by the openssl program.
std::filesystem::path MakeCertificate(const std::filesystem::path& folder) {
  const std::filesystem::path key = folder / "key.pem", certificate = folder / "certificate.pem";
  // The certificate names only DNS:localhost, so a client that checks the host refuses it for
  // 127.0.0.1. The key is left unencrypted (-nodes), so it loads without a passphrase.
  core::Process openssl(std::vector<std::string>{
      "/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
      "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=localhost", "-addext",
      "subjectAltName=DNS:localhost", "-keyout", key.string(), "-out", certificate.string()});
  openssl.Join();
  if (!openssl.GetWaitStatus() || *openssl.GetWaitStatus() != 0 ||
      !std::filesystem::exists(certificate))
    throw std::runtime_error("openssl could not make a certificate");
  return certificate;
}

Poco::Net::Context::Ptr MakeServerContext(const std::filesystem::path& certificate) {
  veldrin::analytics::StartTls();
  // VERIFY_NONE on the server side means that clients are not asked for a certificate; it does not
  // relax the client's own check.
  return new Poco::Net::Context(Poco::Net::Context::SERVER_USE,
                                (certificate.parent_path() / "key.pem").string(),
                                certificate.string(), "", Poco::Net::Context::VERIFY_NONE);
}

class RecordingHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit RecordingHandler(std::function<void(LoopbackHttpsServer::Request)> record)
      : record_(std::move(record)) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override {
    LoopbackHttpsServer::Request received{request.getMethod(), request.getURI(),
                                          request.getContentType(), ""};
    Poco::StreamCopier::copyToString(request.stream(), received.body);
    // Recorded before the answer goes out, so a client that has its answer can rely on the request
    // being in the list.
    record_(std::move(received));
    response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
    response.send() << "ok";
  }

 private:
  std::function<void(LoopbackHttpsServer::Request)> record_;
};

class RecordingFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit RecordingFactory(std::function<void(LoopbackHttpsServer::Request)> record)
      : record_(std::move(record)) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest&) override {
    // Poco's server takes ownership of the handler and deletes it after the request.
    return new RecordingHandler(record_);
  }

 private:
  std::function<void(LoopbackHttpsServer::Request)> record_;
};

}  // namespace

// Members are initialized in the order of their declaration, and the socket's context needs the
// certificate made first. Port 0 lets the kernel pick a free port, which GetPort reads back.
LoopbackHttpsServer::LoopbackHttpsServer(const std::filesystem::path& folder)
    : certificate_(MakeCertificate(folder)),
      received_(std::make_shared<Received>()),
      socket_(Poco::Net::SocketAddress("127.0.0.1", 0), 64, MakeServerContext(certificate_)),
      pool_(1, 4) {}

LoopbackHttpsServer::~LoopbackHttpsServer() {
  // The server is null when Start was never called. Otherwise it is stopped, running connections
  // included, before the pool waits for its threads.
  if (server_) server_->stopAll(true);
  pool_.joinAll();
}

void LoopbackHttpsServer::Start() {
  // The handlers capture the shared list and not this object, so the list lives as long as any of
  // them.
  std::shared_ptr<Received> received = received_;
  server_ =
      std::make_unique<Poco::Net::HTTPServer>(new RecordingFactory([received](Request request) {
                                                std::lock_guard<std::mutex> hold(received->mutex);
                                                received->requests.push_back(std::move(request));
                                              }),
                                              pool_, socket_, new Poco::Net::HTTPServerParams);
  server_->start();
}

uint16_t LoopbackHttpsServer::GetPort() const { return socket_.address().port(); }

std::vector<LoopbackHttpsServer::Request> LoopbackHttpsServer::GetRequests() const {
  // The list is copied under the lock, so the caller can walk through it while requests still
  // arrive.
  std::lock_guard<std::mutex> hold(received_->mutex);
  return received_->requests;
}

}  // namespace veldrin::testing
