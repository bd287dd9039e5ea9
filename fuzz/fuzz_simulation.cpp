/*
 * Builds one simulation server per process and hands out a reference to it. The first call
 * prepares a configuration root, moves the working folder to the scratch folder, opens a loopback
 * listener and starts the simulation; later calls return the same object.
 */
#include "fuzz_simulation.h"

#include <filesystem>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/config.h"
#include "fuzz_support.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "resources/resource_manager.h"
#include "simulation/client_links.h"
#include "simulation/simulation.h"

namespace veldrin::fuzz {
namespace {

using boost::asio::ip::tcp;

struct Server {
  Server() {
    root = lua::testing::PrepareServerRoot("veldrin_fuzz_server",
                                           "return { update = function(now) end }");
    std::filesystem::current_path(ScratchFolder());
    // Port 0 lets the system pick a free port, so several fuzz processes can run side by side.
    acceptor = std::make_unique<tcp::acceptor>(
        io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    simulation = std::make_unique<simulation::Simulation>(core::Config::GetInstance(),
                                                          res::ResourceManager::GetInstance());
    simulation->GetClients().Listen(*acceptor, io);
    simulation->Start();
  }
  std::filesystem::path root;
  boost::asio::io_context io;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<simulation::Simulation> simulation;
};

// Removes the configuration root when the process ends; the server itself
// is never torn down, since its Lua may hold what outlives a teardown at
// exit.
struct RootRemover {
  ~RootRemover() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path root;
};

}  // namespace

simulation::Simulation& RunningSimulation() {
  // Starts with an empty root, filled in only once the server is built: if that throws, nothing is
  // removed at exit and the next call tries again.
  static RootRemover remover;
  static Server* server = [] {
    auto* made = new Server();
    remover.root = made->root;
    return made;
  }();
  return *server->simulation;
}

}  // namespace veldrin::fuzz
