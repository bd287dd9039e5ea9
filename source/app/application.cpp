#include "app/application.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "app/protobuf_log.h"
#include "audio/audio_manager.h"
#include "chromium/browser/create_browser.h"
#include "client/client.h"
#include "client/core/process_services.h"
#include "client/main_loop.h"
#include "client/ui/browser_window.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/data_folder_lock.h"
#include "core/log.h"
#include "core/log_levels.h"
#include "core/process.h"
#include "core/random_number_generator.h"
#include "core/start_error.h"
#include "core/system.h"
#include "core/version.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/legacy_game_engine/legacy_game_engine.h"
#include "game_engine/renderer.h"
#include "lib/analytics/analytics.h"
#include "lib/crash_reporter/client/crash_reporter_client.h"
#include "lib/json/node.h"
#include "lib/lua/call_out.h"
#include "lib/lua/dynload_lua.h"
#include "resources/resource_manager.h"
#include "simulation/client_links.h"
#include "simulation/simulation.h"
#include "type_registry/register_all_types.h"

namespace veldrin::client {
namespace {

const char kLauncherName[] = "brindlemoor";
const char kLogFileName[] = "brindlemoor.log";
const char kEngineMod[] = "veldrin";
// The game a start makes unless "game.main_mod" names another.
const char kMainMod[] = "brindlemoor";
// Nothing answers at this address: dumps go nowhere until the setting names
// a server.
const char kDefaultCrashDumpServer[] = "https://crash-reports.brindlemoor.invalid/upload";

// A game started from its "x64" sub-folder works from the folder above it.
void MoveOutOfX64Folder() {
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return;
    buffer.resize(buffer.size() * 2);
  }
  const std::string current(buffer.data());
  const std::string target = Application::WithoutX64Folder(current);
  if (target != current && chdir(target.c_str()) != 0) {
    std::cerr << "brindlemoor: cannot change directory to " << target << "\n";
  }
}

// Stands in for the help message box: the text goes to standard error.
void ShowHelpBox() { std::cerr << Application::HelpText() << std::endl; }

// Settings written by older versions carry another id; the current one is 1.
void CheckConfigId(core::Config& config) {
  if (config.Get("config_id", 1) != 1) config.Set("config_id", 1);
}

// The parser's error callback, then the process's configuration with the
// command line's overrides. Every later step is handed the one returned.
core::Config& LoadConfiguration(int argc, char** argv) {
  json::InstallParseErrorHandler();
  core::Config& config = core::Config::GetInstance();
  config.Load(argc, argv);
  CheckConfigId(config);
  return config;
}

// Starts the 64-bit program with this process's command line; true when it
// runs, and then this process ends.
bool Relaunch(const core::Config& config, int argc, char** argv) {
  const std::string program = config.Get("x64_binary", "x64/brindlemoor");
  core::Process child(program, std::vector<std::string>(argv, argv + argc));
  if (!child.IsRunning()) return false;
  child.Detach();
  return true;
}

// The data folder's lock, then console, log, thread name, banner, identity
// and timers. The lock comes first: opening the log empties it.
std::filesystem::path OpenLog(core::Config& config, const char* threadName = "server") {
  const std::filesystem::path dataFolder = core::System::GetInstance().GetTempDirectory();
  core::LockDataFolder(dataFolder);
  if (config.Get("logging.show_console", false)) log::ShowConsole();
  const std::filesystem::path logFile = dataFolder / kLogFileName;
  log::Init(logFile);
  log::ConfigureLevels();
  config.LogHeldMessages();
  log::SetCurrentThreadName(threadName);
  app::InstallProtobufLogHandler();
  LOG(app, 1) << "Brindlemoor Version " << core::GetProductVersion() << " ("
              << (core::System::IsProcess64Bit() ? "x64" : "x32") << ")";
  LOG(core.config, 1) << "user id is    " << config.GetUserId();
  LOG(core.config, 1) << "session id is " << config.GetSessionId();
  perfmon::detail::InitTimer(config.Get("force_low_res_timer", false),
                             &perfmon::detail::SampleEachProcessor);
  return logFile;
}

// The browser on the game's window; its pump is the window's only one. Its
// cursors are the client's standard ones, asked for only once the client
// has its browser.
std::unique_ptr<chromium::IBrowser> MakeBrowser(Client& client, game_engine::Renderer& renderer) {
  return chromium::CreateBrowser(MakeBrowserWindow(renderer.GetWindowHandle(),
                                                   [&client](chromium::CursorShape shape) {
                                                     return client.GetStandardCursor(shape);
                                                   }),
                                 renderer.GetScreenSize(), chromium::kGameDebuggingPort);
}

// The engine the host gave, or one of the engine's own, kept to the end.
// The process-wide instance is for the render parts with no owner at hand.
game_engine::GameEngine& InstallGameEngine(game_engine::LegacyGameEngine* engine) {
  game_engine::GameEngine* installed = engine ? engine : new game_engine::LegacyGameEngine();
  game_engine::GameEngine::SetInstance(installed);
  return *installed;
}

// Ends the game at once, with both threads still running: nothing may be
// left to exit-time destruction.
[[noreturn]] void EndProcess(int code) {
  log::Flush();
  lua::WriteCallOutReport();
  _exit(code);
}

// The client's loop with the steps the application provides.
std::unique_ptr<MainLoop> MakeMainLoop(Client& client, game_engine::GameEngine& engine,
                                       const ProcessServices& services) {
  MainLoop::Steps steps;
  steps.exitGame = [] { EndProcess(0); };
  return std::make_unique<MainLoop>(
      client, engine, services,
      [&client](game_engine::Renderer& renderer) { return MakeBrowser(client, renderer); },
      std::move(steps));
}

// Without the engine's own mod the game has no content and its scripts
// fail every frame, and without the main mod it has no world: the start
// ends here, naming the folder.
void RequireMods(const res::ResourceManager& resources, const core::Config& config) {
  const std::vector<std::string> names = resources.GetModuleNames();
  const std::string folder = (config.GetRootDirectory() / "mods").string();
  const auto loaded = [&names](const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (names.empty()) throw core::StartError("no mod loaded from the mods folder " + folder);
  if (!loaded(kEngineMod)) {
    throw core::StartError(std::string("the engine's mod \"") + kEngineMod +
                           "\" is not loaded from the mods folder " + folder);
  }
  const std::string mainMod = config.Get<std::string>("game.main_mod", kMainMod);
  if (!loaded(mainMod)) {
    throw core::StartError("the main mod \"" + mainMod +
                           "\" (game.main_mod) is not loaded from the mods folder " + folder);
  }
}

// A run that failed: the process says so to whoever started it.
constexpr int kFailedRunExitCode = 1;

constexpr int kServerPortTries = 10;
constexpr int kLowestServerPort = 10000;
constexpr int kHighestServerPort = 65535;

}  // namespace

Application::Application() : ioService_(std::make_shared<IoService>()) {}

Application::~Application() {
  if (thread_.joinable()) thread_.detach();
}

std::unique_ptr<Application::Acceptor> Application::StartServer() {
  // New for every call, seeded from the clock.
  math::RandomNumberGenerator random;
  return StartServer([&random] { return random.GetInt(kLowestServerPort, kHighestServerPort); });
}

std::unique_ptr<Application::Acceptor> Application::StartServer(
    const std::function<int()>& drawPort) {
  using boost::asio::ip::tcp;
  tcp::resolver resolver(*ioService_);
  std::string error;
  for (int attempt = 0; attempt < kServerPortTries; ++attempt) {
    const int port = drawPort();
    std::unique_ptr<Acceptor> acceptor;
    try {
      const tcp::endpoint endpoint =
          resolver.resolve("127.0.0.1", std::to_string(port))->endpoint();
      acceptor = std::make_unique<Acceptor>(*ioService_);
      acceptor->open(endpoint.protocol());
      acceptor->set_option(tcp::acceptor::reuse_address(false));
      acceptor->bind(endpoint);
    } catch (const std::exception& failure) {
      error = failure.what();
      continue;
    } catch (...) {
      continue;
    }
    LOG(app, 1) << "Running Brindlemoor server on port " << port;
    serverPort_ = static_cast<uint16_t>(port);
    return acceptor;
  }
  LOG(core.system, 0) << "Could not find an open port to host Brindlemoor!: " << error;
  throw std::runtime_error("Could not find an open port to host Brindlemoor!");
}

void Application::ClientThreadMain(Client& client, game_engine::GameEngine& engine,
                                   const ProcessServices& services,
                                   crash_reporter::client::CrashReporterClient& reporter,
                                   uint16_t port) {
  // Without its client the game cannot go on: a failure here ends the
  // process rather than leaving a server that nobody can reach.
  reporter.RunGuarded(
      [&] {
        log::SetCurrentThreadName("client");
        MakeMainLoop(client, engine, services)->Run(port);
      },
      true);
}

void Application::Run(core::Config& config, crash_reporter::client::CrashReporterClient& reporter) {
  lua::LoadLuaDll();
  const ProcessServices services{config, res::ResourceManager::GetInstance(),
                                 game_engine::GeometryCreationUtils::GetInstance(),
                                 core::System::GetInstance(), audio::AudioManager::GetInstance()};
  RequireMods(services.resources, config);
  Client& client = Client::GetProcessClient();
  simulation_ = new simulation::Simulation(services.config, services.resources);
  game_engine::GameEngine& engine = InstallGameEngine(nullptr);
  // Kept by the simulation for the rest of the process.
  Acceptor* acceptor = StartServer().release();
  analytics::StartSession(config.GetUserId(), core::Config::GetVersionString());
  // The thread's copy of the services refers to objects that outlive it.
  std::thread clientThread(&Application::ClientThreadMain, std::ref(client), std::ref(engine),
                           services, std::ref(reporter), serverPort_);
  ServeThenEnd(std::move(clientThread), [this, acceptor] {
    simulation_->GetClients().Listen(*acceptor, *ioService_);
    simulation_->Run();
  });
}

void Application::ServeThenEnd(std::thread clientThread, const std::function<void()>& serve) {
  try {
    serve();
  } catch (...) {
    // The failure goes on to the guard, which ends the process: the
    // running client thread must not be destroyed on the way.
    clientThread.detach();
    throw;
  }
  // The client's run ends with its window; only then is the log done.
  clientThread.join();
  log::Shutdown();
}

void Application::ServerThreadMain(simulation::Simulation& simulation, Acceptor* acceptor,
                                   std::shared_ptr<IoService> io) {
  log::SetCurrentThreadName("server");
  simulation.GetClients().Listen(*acceptor, *io);
  simulation.Run();
}

void Application::Initialize(int argc, char** argv, game_engine::LegacyGameEngine* engine) {
  type_registry::RegisterAllTypes();
  core::Config& config = LoadConfiguration(argc, argv);
  OpenLog(config, "client");
  lua::LoadLuaDll();
  game_engine::GameEngine& installed = InstallGameEngine(engine);
  const ProcessServices services{config, res::ResourceManager::GetInstance(),
                                 game_engine::GeometryCreationUtils::GetInstance(),
                                 core::System::GetInstance(), audio::AudioManager::GetInstance()};
  hostLoop_ = MakeMainLoop(Client::GetProcessClient(), installed, services);
  hostLoop_->InitializeClient();
  simulation_ = new simulation::Simulation(services.config, services.resources);
  analytics::StartSession(config.GetUserId(), core::Config::GetVersionString());
}

void Application::StartHosted() {
  Acceptor* acceptor = StartServer().release();
  if (thread_.joinable()) thread_.detach();
  // The thread keeps the I/O service alive for as long as it may use it.
  thread_ =
      std::thread(&Application::ServerThreadMain, std::ref(*simulation_), acceptor, ioService_);
  hostLoop_->SetUpGame(serverPort_);
}

void Application::RunClientFrame() { hostLoop_->RunOneFrameForHost(); }

void Application::ShutdownClient() { Client::GetProcessClient().Shutdown(); }

// Configuration, log and identity, in the order later steps rely on.
std::filesystem::path Application::StartCoreServices(int argc, char** argv) {
  return OpenLog(LoadConfiguration(argc, argv));
}

bool Application::ShouldRelaunch(const core::Config& config) {
  return core::System::IsOS64Bit() && !core::System::IsProcess64Bit() &&
         !config.Get("force_32_bit", false);
}

void Application::InitCrashReporter(const core::Config& config,
                                    crash_reporter::client::CrashReporterClient& reporter) {
  if (!config.Get("enable_crash_dump_server", true)) return;
  // Without the user's consent to data collection no reporter runs.
  if (!analytics::IsCollectionEnabled()) return;
  const std::string dumpFolder = core::System::GetInstance().GetTempDirectory().string();
  const std::string userId = config.GetUserId();
  const std::string sessionId = config.GetSessionId();
  crashDumpServer_ = config.Get("crash_dump_server", kDefaultCrashDumpServer);
  reporter.Start(dumpFolder, crashDumpServer_, userId, sessionId);
}

std::string Application::WithoutX64Folder(const std::string& directory) {
  std::string text = directory;
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  const size_t n = text.size();
  if (n < 4 || text[n - 4] != '/' || (text[n - 3] != 'x' && text[n - 3] != 'X') ||
      text.compare(n - 2, 2, "64") != 0) {
    return directory;
  }
  std::string parent = text.substr(0, n - 4);
  return parent.empty() ? std::string("/") : parent;
}

bool Application::ShowHelp(int argc, char** argv) {
  if (argc < 2 || !argv[1]) return false;
  return std::string(argv[1]).find('=') == std::string::npos;
}

const std::string& Application::HelpText() {
  static const std::string text = [] {
    const std::string indent = "      ";
    const std::string exe = kLauncherName;
    return "Options can be specified on the command-line using the format:\n" + indent + exe +
           " name1=value1 name2=value2 name3=value3\n\n" +
           "Name should be the path to the property you want to set. For example, "
           "to set this config file property:\n" +
           indent + "\"renderer\" : { \"enable_shadows\" }\n" + "you would use:\n" + indent + exe +
           " renderer.enable_shadows=true\n\n" +
           "Any of the options specified in the brindlemoor.json config files can be "
           "set this way and will override the config file setting.\n\n" +
           "To show this message again use:\n" + indent + exe + " help";
  }();
  return text;
}

int Application::Start(int argc, char** argv) {
  // Set once the configuration has loaded; a start that fails before ends
  // the process in the handler below.
  core::Config* config = nullptr;
  try {
    MoveOutOfX64Folder();
    if (ShowHelp(argc, argv)) {
      ShowHelpBox();
      std::exit(0);
    }
    type_registry::RegisterAllTypes();
    config = &LoadConfiguration(argc, argv);
    if (ShouldRelaunch(*config) && Relaunch(*config, argc, argv)) return 0;
    OpenLog(*config);
  } catch (const core::StartError& error) {
    // Nothing is open yet that another game on the folder could lose.
    std::cerr << kLauncherName << ": Error: " << error.what() << std::endl;
    EndProcess(kFailedRunExitCode);
  } catch (const std::exception& error) {
    const std::string message = "Error starting application:\n\n" + std::string(error.what());
    try {
      LOG(core.system, 0) << message;
    } catch (const std::exception&) {
      // The fatal report below must happen whatever the log does.
    }
    crash_reporter::client::ShowFatalError(message);
  }

  crash_reporter::client::CrashReporterClient& reporter =
      crash_reporter::client::CrashReporterClient::GetInstance();
  LOG(core.system, 0) << "Initializing crash reporter";
  try {
    InitCrashReporter(*config, reporter);
  } catch (const std::exception& error) {
    LOG(core.system, 0) << "Crash reporter failed to start: " << error.what();
  }
  const bool ran =
      reporter.RunGuarded([this, config, &reporter] { Run(*config, reporter); }, false);
  analytics::StopSession();
  // A failed run may leave the client thread running.
  if (!ran) EndProcess(kFailedRunExitCode);
  return 0;
}

}  // namespace veldrin::client
