#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace veldrin::protocol::testing {

// A connected pair of TCP sockets on 127.0.0.1, both on one I/O context
// that the test polls, as the engine's threads poll theirs.
struct Loopback {
  Loopback();

  // Polls until `done` holds or the time runs out; false on timeout.
  bool PollUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Blocking helpers on the peer side, for bytes that bypass the queues.
  void WriteToServer(const std::string& bytes);
  std::string ReadAllFromClientSide(size_t count);
  // Closes the client socket with a reset instead of an orderly close.
  void ResetClient();

  boost::asio::io_context io;
  boost::asio::ip::tcp::socket server{io};
  boost::asio::ip::tcp::socket client{io};
};

// A countdown timer whose expiry the test decides.
struct FakeTimer {
  bool expired = false;
  bool Expired() const { return expired; }
};

// The 4-byte little-endian length followed by the bytes.
std::string Frame(const std::string& message);
std::string LittleEndian32(uint32_t value);

}  // namespace veldrin::protocol::testing
