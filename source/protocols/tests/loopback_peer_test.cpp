// The server's check of its peer against the endpoint the client published.
#include "protocols/loopback_peer.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace veldrin::protocol {
namespace {

using boost::asio::ip::tcp;

TEST(LoopbackPeerTest, OnlyTheEndpointPublishedLastIsTheClient) {
  boost::asio::io_context io;
  tcp::socket first(io);
  tcp::socket second(io);
  boost::system::error_code error;
  ClearClientEndpoint();
  ASSERT_TRUE(BindLoopbackClient(first, error)) << error.message();
  const tcp::endpoint firstEndpoint = first.local_endpoint();
  EXPECT_EQ(firstEndpoint.address(), boost::asio::ip::address_v4::loopback());
  EXPECT_NE(firstEndpoint.port(), 0);
  EXPECT_TRUE(IsOwnClientEndpoint(firstEndpoint));

  // A retry binds anew and the old endpoint no longer counts.
  ASSERT_TRUE(BindLoopbackClient(second, error)) << error.message();
  EXPECT_FALSE(IsOwnClientEndpoint(firstEndpoint));
  EXPECT_TRUE(IsOwnClientEndpoint(second.local_endpoint()));
  // The same port on another address is another peer.
  EXPECT_FALSE(IsOwnClientEndpoint(
      tcp::endpoint(boost::asio::ip::make_address("127.0.0.2"), second.local_endpoint().port())));

  ClearClientEndpoint();
  EXPECT_FALSE(IsOwnClientEndpoint(second.local_endpoint()));
}

TEST(LoopbackPeerTest, RebindingAnOpenSocketClosesItFirst) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  ASSERT_TRUE(BindLoopbackClient(socket, error));
  ASSERT_TRUE(BindLoopbackClient(socket, error)) << error.message();
  EXPECT_TRUE(IsOwnClientEndpoint(socket.local_endpoint()));
  ClearClientEndpoint();
}

}  // namespace
}  // namespace veldrin::protocol
