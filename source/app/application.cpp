#include "app/application.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "app/protobuf_log.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/log.h"
#include "core/log_levels.h"
#include "core/process.h"
#include "core/system.h"
#include "core/version.h"
#include "lib/analytics/analytics.h"
#include "lib/crash_reporter/client/crash_reporter_client.h"
#include "lib/json/node.h"
#include "type_registry/register_all_types.h"

namespace veldrin::client {
namespace {

const char kLauncherName[] = "brindlemoor";
const char kLogFileName[] = "brindlemoor.log";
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
void CheckConfigId() {
  core::Config& config = core::Config::GetInstance();
  if (config.Get("config_id", 1) != 1) config.Set("config_id", 1);
}

// The parser's error callback, then the configuration with the command
// line's overrides.
void LoadConfiguration(int argc, char** argv) {
  json::InstallParseErrorHandler();
  core::Config::GetInstance().Load(argc, argv);
  CheckConfigId();
}

// Starts the 64-bit program with this process's command line; true when it
// runs, and then this process ends.
bool Relaunch(int argc, char** argv) {
  const std::string program = core::Config::GetInstance().Get("x64_binary", "x64/brindlemoor");
  core::Process child(program, std::vector<std::string>(argv, argv + argc));
  if (!child.IsRunning()) return false;
  child.Detach();
  return true;
}

// Console, log, thread name, banner, identity and timers.
std::filesystem::path OpenLog() {
  core::Config& config = core::Config::GetInstance();
  if (config.Get("logging.show_console", false)) log::ShowConsole();
  const std::filesystem::path logFile =
      core::System::GetInstance().GetTempDirectory() / kLogFileName;
  log::Init(logFile);
  log::ConfigureLevels();
  config.LogHeldMessages();
  log::SetCurrentThreadName("server");
  app::InstallProtobufLogHandler();
  LOG(app, 1) << "Brindlemoor Version " << core::GetProductVersion() << " ("
              << (core::System::IsProcess64Bit() ? "x64" : "x32") << ")";
  LOG(core.config, 1) << "user id is    " << config.GetUserId();
  LOG(core.config, 1) << "session id is " << config.GetSessionId();
  perfmon::detail::InitTimer(config.Get("force_low_res_timer", false),
                             &perfmon::detail::SampleEachProcessor);
  return logFile;
}

}  // namespace

Application::~Application() {
  if (thread_.joinable()) thread_.detach();
}

// Configuration, log and identity, in the order later steps rely on.
std::filesystem::path Application::StartCoreServices(int argc, char** argv) {
  LoadConfiguration(argc, argv);
  return OpenLog();
}

bool Application::ShouldRelaunch() {
  return core::System::IsOS64Bit() && !core::System::IsProcess64Bit() &&
         !core::Config::GetInstance().Get("force_32_bit", false);
}

void Application::InitCrashReporter() {
  core::Config& config = core::Config::GetInstance();
  if (!config.Get("enable_crash_dump_server", true)) return;
  // Without the user's consent to data collection no reporter runs.
  if (!analytics::IsCollectionEnabled()) return;
  const std::string dumpFolder = core::System::GetInstance().GetTempDirectory().string();
  const std::string userId = config.GetUserId();
  const std::string sessionId = config.GetSessionId();
  crashDumpServer_ = config.Get("crash_dump_server", kDefaultCrashDumpServer);
  crash_reporter::client::CrashReporterClient::GetInstance().Start(dumpFolder, crashDumpServer_,
                                                                   userId, sessionId);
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
  try {
    MoveOutOfX64Folder();
    if (ShowHelp(argc, argv)) {
      ShowHelpBox();
      std::exit(0);
    }
    type_registry::RegisterAllTypes();
    LoadConfiguration(argc, argv);
    if (ShouldRelaunch() && Relaunch(argc, argv)) return 0;
    OpenLog();
  } catch (const std::exception& error) {
    const std::string message = "Error starting application:\n\n" + std::string(error.what());
    try {
      LOG(core.system, 0) << message;
    } catch (const std::exception&) {
      // The fatal report below must happen whatever the log does.
    }
    crash_reporter::client::ShowFatalError(message);
  }

  LOG(core.system, 0) << "Initializing crash reporter";
  try {
    InitCrashReporter();
  } catch (const std::exception& error) {
    LOG(core.system, 0) << "Crash reporter failed to start: " << error.what();
  }
  // The game's run (server socket, client thread, simulation) goes here;
  // until it exists the guard runs an empty one.
  crash_reporter::client::CrashReporterClient::GetInstance().RunGuarded([] {}, false);
  analytics::StopSession();
  return 0;
}

}  // namespace veldrin::client
