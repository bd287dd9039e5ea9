#pragma once

#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/ThreadPool.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace veldrin::testing {

// An HTTPS server on 127.0.0.1 with a self-signed certificate for
// "localhost", made fresh in `folder`. It listens from construction on, so
// a process forked before Start can already connect; Start adds the
// threads that answer.
class LoopbackHttpsServer {
 public:
  struct Request {
    std::string method;
    std::string uri;
    std::string contentType;
    std::string body;
  };

  explicit LoopbackHttpsServer(const std::filesystem::path& folder);
  ~LoopbackHttpsServer();

  void Start();
  uint16_t GetPort() const;
  // The certificate, which a client may trust as its own CA.
  const std::filesystem::path& GetCertificate() const { return certificate_; }
  std::vector<Request> GetRequests() const;

 private:
  struct Received {
    std::mutex mutex;
    std::vector<Request> requests;
  };

  std::filesystem::path certificate_;
  std::shared_ptr<Received> received_;
  Poco::Net::SecureServerSocket socket_;
  Poco::ThreadPool pool_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
};

}  // namespace veldrin::testing
