#include "protocols/loopback_peer.h"

#include <mutex>
#include <optional>

namespace veldrin::protocol {
namespace {

using boost::asio::ip::tcp;

std::mutex& EndpointMutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<tcp::endpoint>& PublishedEndpoint() {
  static std::optional<tcp::endpoint> endpoint;
  return endpoint;
}

}  // namespace

bool BindLoopbackClient(tcp::socket& socket, boost::system::error_code& error) {
  boost::system::error_code ignored;
  if (socket.is_open()) socket.close(ignored);
  if (socket.open(tcp::v4(), error)) return false;
  if (socket.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0), error)) return false;
  const tcp::endpoint local = socket.local_endpoint(error);
  if (error) return false;
  PublishClientEndpoint(local);
  return true;
}

void PublishClientEndpoint(const tcp::endpoint& endpoint) {
  std::lock_guard<std::mutex> hold(EndpointMutex());
  PublishedEndpoint() = endpoint;
}

bool IsOwnClientEndpoint(const tcp::endpoint& peer) {
  std::lock_guard<std::mutex> hold(EndpointMutex());
  return PublishedEndpoint() && *PublishedEndpoint() == peer;
}

void ClearClientEndpoint() {
  std::lock_guard<std::mutex> hold(EndpointMutex());
  PublishedEndpoint().reset();
}

}  // namespace veldrin::protocol
