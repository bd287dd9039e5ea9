#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace veldrin::bench {

// The test game's server with `walkers` walkers in place of the game's own,
// listening on loopback, on a thread of its own named "server" as the
// game's is. It runs a pass only when asked, so a client on another thread
// can be timed while the server stands still.
class WalkerServer {
 public:
  // Throws what the world's making threw.
  explicit WalkerServer(int walkers);
  ~WalkerServer();
  WalkerServer(const WalkerServer&) = delete;
  WalkerServer& operator=(const WalkerServer&) = delete;

  uint16_t GetPort() const { return port_; }
  // One pass as the game's loop runs it (the clients' updates, the step),
  // on the server's thread; returns once it has ended. Throws what it
  // threw, and so does every pass after it.
  void RunPass();

 private:
  void Main(int walkers);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool stop_ = false;
  uint64_t requested_ = 0;
  uint64_t done_ = 0;
  std::exception_ptr failure_;
  uint16_t port_ = 0;
  std::thread thread_;  // last: it uses everything above
};

}  // namespace veldrin::bench
