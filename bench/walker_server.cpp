/*
 * Keeps a simulation on its own thread and steps it on request. The threads share the flags and
 * counters under mutex_ and signal each change through changed_: the constructor waits for ready_,
 * RunPass raises requested_ and waits for done_ to reach it. An exception on the server thread is
 * stored in failure_ and rethrown to the waiting caller.
 */
#include "walker_server.h"

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/config.h"
#include "core/log.h"
#include "resources/resource_manager.h"
#include "simulation/client_links.h"
#include "simulation/simulation.h"
#include "walker_field.h"

namespace veldrin::bench {

using boost::asio::ip::tcp;

WalkerServer::WalkerServer(int walkers) : thread_([this, walkers] { Main(walkers); }) {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [this] { return ready_; });
  // The destructor does not run when a constructor throws, and destroying a thread still joinable
  // would end the process, so it is joined here.
  if (failure_) {
    stop_ = true;
    hold.unlock();
    thread_.join();
    std::rethrow_exception(failure_);
  }
}

WalkerServer::~WalkerServer() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WalkerServer::RunPass() {
  std::unique_lock<std::mutex> hold(mutex_);
  const uint64_t pass = ++requested_;
  changed_.notify_all();
  // After a failure done_ no longer rises, so failure_ must end the wait too.
  changed_.wait(hold, [this, pass] { return done_ >= pass || failure_; });
  if (failure_) std::rethrow_exception(failure_);
}

void WalkerServer::Main(int walkers) {
  // The manifests' server sections and the server's own checks go by it.
  log::SetCurrentThreadName("server");
  boost::asio::io_context io;
  try {
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    // Goes before the acceptor it listens on.
    const auto sim = std::make_unique<simulation::Simulation>(core::Config::GetInstance(),
                                                              res::ResourceManager::GetInstance());
    sim->GetClients().Listen(acceptor, io);
    sim->Start();
    PlaceWalkers(*sim, walkers, "brindlemoor:test:walker");
    {
      std::lock_guard<std::mutex> hold(mutex_);
      // Port 0 let the system choose; the real one is stored before ready_ is set, so GetPort
      // needs no lock.
      port_ = acceptor.local_endpoint().port();
      ready_ = true;
    }
    changed_.notify_all();
    std::unique_lock<std::mutex> hold(mutex_);
    while (true) {
      changed_.wait(hold, [this] { return stop_ || requested_ > done_; });
      if (stop_) break;
      // The lock is released for the pass, so a throw from it reaches the handler with the mutex
      // free to take.
      hold.unlock();
      sim->RunPass();
      hold.lock();
      ++done_;
      changed_.notify_all();
    }
  } catch (...) {
    std::lock_guard<std::mutex> hold(mutex_);
    failure_ = std::current_exception();
    ready_ = true;
    changed_.notify_all();
  }
}

}  // namespace veldrin::bench
