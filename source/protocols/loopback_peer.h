#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace veldrin::protocol {

// The server accepts only the engine's own client. The client binds its
// socket to 127.0.0.1 before it connects and publishes the local endpoint
// here, so the server can tell its connection from any other local
// process's. Process-wide, under a mutex: the client thread writes it, the
// server thread reads it.

// Opens `socket` (closed first when it is open), binds it to 127.0.0.1 on a
// port the system picks and publishes that endpoint. Call before every
// connect attempt; false with `error` set when the socket cannot be made.
bool BindLoopbackClient(boost::asio::ip::tcp::socket& socket, boost::system::error_code& error);

void PublishClientEndpoint(const boost::asio::ip::tcp::endpoint& endpoint);
// True only for the endpoint published last; nothing is published at first.
bool IsOwnClientEndpoint(const boost::asio::ip::tcp::endpoint& peer);
// Forgets the published endpoint.
void ClearClientEndpoint();

}  // namespace veldrin::protocol
