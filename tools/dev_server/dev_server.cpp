// The developer server driver: until the client runs, it shows at a
// terminal that the engine works. The engine's server runs the game of the
// working folder on the main thread; on a thread "client" a replica client
// connects over loopback and prints one line per update it applies.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <locale>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/application.h"
#include "client/core/replica_client.h"
#include "core/assert.h"
#include "core/config.h"
#include "core/log.h"
#include "lib/lua/dynload_lua.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "resources/resource_manager.h"
#include "simulation/client_links.h"
#include "simulation/simulation.h"

namespace veldrin::dev_server {
namespace {

using boost::asio::ip::tcp;

constexpr const char* kUpdatesKey = "dev.updates";
constexpr const char* kWalkerUri = "brindlemoor:test:walker";

// Taken once by whichever thread ends the process, never given back.
std::mutex& EndingMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Ends the process at once, as "veldrin:exit" ends the game: the other
// thread is still at work, so no exit handlers may run.
[[noreturn]] void End(int code) {
  log::Flush();
  std::cout.flush();
  std::cerr.flush();
  _exit(code);
}

constexpr const char* kOutputFailed = "cannot write to standard output";

// One line: a reason of several keeps its first; the engine's own report
// has the rest. The caller holds the ending mutex.
[[noreturn]] void Report(const std::string& reason) {
  std::cerr << "dev_server: " << reason.substr(0, reason.find('\n')) << std::endl;
  End(1);
}

[[noreturn]] void Fail(const std::string& reason) {
  EndingMutex().lock();
  Report(reason);
}

// One write per line, so that the console log of the other thread cannot
// land inside it. False once standard output refuses a write (a full disk):
// the lines are what a run shows, so a run that lost one has failed.
bool WriteLine(const std::string& line) {
  std::cout << (line + "\n") << std::flush;
  return static_cast<bool>(std::cout);
}

void PrintLine(const std::string& line) {
  if (!WriteLine(line)) Fail(kOutputFailed);
}

[[noreturn]] void Finish(int updates) {
  EndingMutex().lock();
  if (!WriteLine("done after " + std::to_string(updates) + " updates")) Report(kOutputFailed);
  End(0);
}

// "update <seq> tick <now> objects <n> entities <n> walker <id> (x, y, z)",
// the walker being the lowest-id one ("-" when there is none).
std::string UpdateLine(const client::ReplicaClient& client) {
  std::ostringstream line;
  line.imbue(std::locale::classic());
  line << "update " << client.GetSequence() << " tick " << client.GetServerNow() << " objects "
       << client.GetObjectCount() << " entities " << client.GetEntities().size() << " walker ";
  for (const auto& [id, held] : client.GetEntities()) {
    const std::shared_ptr<om::Entity> entity = held.lock();
    if (!entity || entity->GetUri() != kWalkerUri) continue;
    const std::shared_ptr<om::Mob> mob = entity->GetComponent<om::Mob>();
    if (!mob) continue;
    const csg::Point3 location = mob->GetLocation();
    line << id << " (" << location.x << ", " << location.y << ", " << location.z << ")";
    return line.str();
  }
  line << "-";
  return line.str();
}

// The client thread: connects once the server listens, then applies and
// prints updates until the run ends.
void RunClient(uint16_t port, int updates) {
  log::SetCurrentThreadName("client");
  try {
    client::ReplicaClient client;
    boost::system::error_code error;
    if (!client.Connect(port, error)) Fail("cannot connect to the server: " + error.message());
    int applied = 0;
    client.OnUpdateApplied([&client, &applied, updates] {
      PrintLine(UpdateLine(client));
      if (++applied == updates) Finish(updates);
    });
    for (;;) {
      if (!client.Pump()) Fail(client.GetFailure());
      client.Wait(std::chrono::milliseconds(5));
    }
  } catch (CrashException* crash) {
    Fail("the client failed: " + crash->GetText());
  } catch (const std::exception& e) {
    Fail(std::string("the client failed: ") + e.what());
  }
}

// 0 (run until stopped) without the setting.
int ReadUpdateCount() {
  const core::Config& config = core::Config::GetInstance();
  if (!config.Has(kUpdatesKey)) return 0;
  // Text reads as 0.
  const double updates = config.Get<double>(kUpdatesKey, 0);
  if (!(updates >= 1 && updates <= INT32_MAX) || updates != std::floor(updates)) {
    Fail(std::string(kUpdatesKey) + " must be a whole number of updates, at least 1");
  }
  return int(updates);
}

int Run(int argc, char** argv) {
  if (client::Application::ShowHelp(argc, argv)) {
    std::cout << client::Application::HelpText() << std::endl;
    return 0;
  }
  std::filesystem::path logFile;
  try {
    logFile = client::Application::StartCoreServices(argc, argv);
  } catch (const std::exception& e) {
    // The launcher's report, which has no log to go to yet.
    std::cerr << "Error starting application:\n\n" << e.what() << std::endl;
    Fail(std::string("cannot start: ") + e.what());
  }
  const int updates = ReadUpdateCount();
  try {
    lua::LoadLuaDll();
    // Its construction registers the value types, once per process. Kept to
    // the end: the server's loop never returns, and the client thread reads
    // the store.
    simulation::Simulation& simulation = *new simulation::Simulation(
        core::Config::GetInstance(), res::ResourceManager::GetInstance());

    boost::asio::io_context io;
    tcp::acceptor acceptor(io);
    boost::system::error_code error;
    acceptor.open(tcp::v4(), error);
    if (!error) acceptor.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0), error);
    const uint16_t port = error ? 0 : acceptor.local_endpoint(error).port();
    if (error) Fail("cannot bind the server's socket on 127.0.0.1: " + error.message());
    PrintLine("server on 127.0.0.1:" + std::to_string(port) + ", log " + logFile.string());

    std::thread(RunClient, port, updates).detach();
    simulation.GetClients().Listen(acceptor, io);
    simulation.Run();
  } catch (CrashException* crash) {
    Fail("the server failed: " + crash->GetText());
  } catch (const std::exception& e) {
    Fail(std::string("the server failed: ") + e.what());
  }
}

}  // namespace
}  // namespace veldrin::dev_server

int main(int argc, char** argv) { return veldrin::dev_server::Run(argc, argv); }
