#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/dll_interface.h"

namespace veldrin::core {
class Config;
}
namespace veldrin::crash_reporter::client {
class CrashReporterClient;
}
namespace veldrin::game_engine {
class GameEngine;
}
namespace veldrin::simulation {
class Simulation;
}

namespace veldrin::client {

class Client;
class MainLoop;
struct ProcessServices;

// The game's main process: prepares the process, then runs the server on
// the calling (main) thread and the client on a thread of its own, linked
// over loopback TCP. A host program drives the same through DllInterface.
class Application : public DllInterface {
 public:
  using Acceptor = boost::asio::ip::tcp::acceptor;
  using IoService = boost::asio::io_context;

  Application();
  // Detaches the server thread of host mode if it still runs.
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Returns the process exit code (0 whenever it returns).
  int Start(int argc, char** argv);

  // Starts `reporter` when both "enable_crash_dump_server" and the user's
  // consent to data collection allow it.
  void InitCrashReporter(const core::Config& config,
                         crash_reporter::client::CrashReporterClient& reporter);

  // Only a 32-bit process on a 64-bit system relaunches as the 64-bit
  // program, unless "force_32_bit" says otherwise: never in this build.
  static bool ShouldRelaunch(const core::Config& config);

  // The core-services step of Start: the configuration with the name=value
  // overrides of `argv`, the log and its levels, the thread name "server",
  // the banner and the timers. For programs that start the engine's server
  // without the launcher; a failure throws (a configuration that does not
  // load). Returns the log file's path.
  static std::filesystem::path StartCoreServices(int argc, char** argv);

  // True when the first argument after the program path has no "=".
  static bool ShowHelp(int argc, char** argv);

  // The text of the help box, built once.
  static const std::string& HelpText();

  // A directory whose last component is "x64" or "X64" (with or without a
  // trailing separator) minus that component; any other text unchanged.
  static std::string WithoutX64Folder(const std::string& directory);

  // The crash-dump server the reporter was started with; empty until then.
  const std::string& GetCrashDumpServer() const { return crashDumpServer_; }

  // The game's run on the main thread: the process's services, the
  // simulation, the server socket, the client thread, then the simulation's
  // loop, which does not return while the game runs.
  void Run(core::Config& config, crash_reporter::client::CrashReporterClient& reporter);
  // Runs `serve` (the server's loop) on the calling thread. When it
  // returns, waits for `clientThread` to end, then shuts the log down; when
  // it throws, leaves the client thread running and lets the failure on.
  static void ServeThenEnd(std::thread clientThread, const std::function<void()>& serve);
  // An acceptor bound to 127.0.0.1 on a random port from 10000 to 65535,
  // not listening yet; at most 10 ports are tried, then it throws.
  std::unique_ptr<Acceptor> StartServer();
  // The same with the ports drawn by `drawPort`, one per try.
  std::unique_ptr<Acceptor> StartServer(const std::function<int()>& drawPort);
  // Valid once StartServer succeeded.
  uint16_t GetServerPort() const { return serverPort_; }
  // The client thread's body: names the thread "client" and runs the
  // client on the server's `port` under the crash guard. What it is handed
  // is the process's, made before the thread starts.
  static void ClientThreadMain(Client& client, game_engine::GameEngine& engine,
                               const ProcessServices& services,
                               crash_reporter::client::CrashReporterClient& reporter,
                               uint16_t port);
  // Host mode's server thread: named "server", runs the simulation.
  static void ServerThreadMain(simulation::Simulation& simulation, Acceptor* acceptor,
                               std::shared_ptr<IoService> io);

  // Host mode, on the host's thread, in this order.
  void Initialize(int argc, char** argv, game_engine::LegacyGameEngine* engine) override;
  void StartHosted() override;
  void RunClientFrame() override;
  void ShutdownClient() override;

 private:
  // Owns the server's listening socket once the game's run binds it. Shared
  // with host mode's detached server thread, which may outlive this object.
  std::shared_ptr<IoService> ioService_;
  uint16_t serverPort_ = 0;
  std::thread thread_;  // host mode's server thread, never joined
  std::string crashDumpServer_;
  // Made by Run or Initialize and kept to the end of the process: the
  // server's loop never returns, and host mode's detached thread may
  // outlive this object.
  simulation::Simulation* simulation_ = nullptr;
  // Host mode's client loop.
  std::unique_ptr<MainLoop> hostLoop_;
};

}  // namespace veldrin::client
