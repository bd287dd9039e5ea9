/*
 * Connects two TCP sockets within one thread and drives them for the tests. Handlers on io run
 * only while it is polled, so waiting always means polling.
 */
#include "loopback.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/write.hpp>

namespace veldrin::protocol::testing {

using boost::asio::ip::tcp;

Loopback::Loopback() {
  // Port 0 lets the system pick a free port, which the client reads from the acceptor.
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  // Connecting before accepting works in one thread because the listening socket queues the
  // connection.
  client.connect(acceptor.local_endpoint());
  acceptor.accept(server);
  server.set_option(tcp::no_delay(true));
  client.set_option(tcp::no_delay(true));
}

bool Loopback::PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    io.poll();
    // A poll that runs out of work stops the context, and later polls would then do nothing.
    io.restart();
  }
  return true;
}

void Loopback::WriteToServer(const std::string& bytes) {
  boost::asio::write(client, boost::asio::buffer(bytes));
}

std::string Loopback::ReadAllFromClientSide(size_t count) {
  // The queue's own writes progress only while the context is polled.
  std::string bytes(count, '\0');
  size_t got = 0;
  PollUntil([&] {
    boost::system::error_code ec;
    const size_t ready = client.available(ec);
    // A blocking read with nothing ready would stall the polling that the writes need.
    if (!ec && ready > 0)
      got += client.read_some(boost::asio::buffer(&bytes[got], count - got), ec);
    return got == count || ec;
  });
  bytes.resize(got);
  return bytes;
}

void Loopback::ResetClient() {
  client.set_option(boost::asio::socket_base::linger(true, 0));
  client.close();
}

std::string LittleEndian32(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[size_t(i)] = char((value >> (8 * i)) & 0xff);
  return out;
}

std::string Frame(const std::string& message) {
  return LittleEndian32(uint32_t(message.size())) + message;
}

}  // namespace veldrin::protocol::testing
