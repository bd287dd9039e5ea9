/*
 * Picks the browser the game will use: it gathers the settings into a BrowserLaunch, spawns the
 * program, wraps the process in a Browser and waits for it to start. A missing program, a failed
 * spawn or a start that takes too long ends in the NullBrowser instead.
 */
#include "chromium/browser/create_browser.h"

#include <unistd.h>

#include <chrono>

#include "chromium/browser/browser.h"
#include "chromium/browser/browser_process.h"
#include "chromium/browser/null_browser.h"
#include "core/config.h"
#include "core/log.h"
#include "core/system.h"

namespace veldrin::chromium {
namespace {

const char kHeadlessShell[] = "/usr/lib/chromium/chromium-headless-shell";
constexpr std::chrono::seconds kStartWait{10};

std::unique_ptr<IBrowser> MakeNullBrowser(const BrowserWindow& window) {
  LOG(browser, 1) << "browser host: NullBrowser (serves the interface's requests, paints nothing)";
  return std::make_unique<NullBrowser>(window.pump);
}

}  // namespace

std::string FindBrowserProgram(const std::string& configured) {
  // An empty setting selects the built-in path; a configured program that cannot be executed gives
  // an empty result, not the built-in one.
  const std::string program = configured.empty() ? kHeadlessShell : configured;
  return access(program.c_str(), X_OK) == 0 ? program : std::string();
}

std::unique_ptr<IBrowser> CreateBrowser(const BrowserWindow& window, const csg::Point2i& screenSize,
                                        int debuggingPort) {
  const core::Config& config = core::Config::GetInstance();
  BrowserLaunch launch;
  launch.program = FindBrowserProgram(config.Get<std::string>("browser-process", ""));
  if (launch.program.empty()) return MakeNullBrowser(window);
  launch.logFile = (core::System::GetInstance().GetTempDirectory() / "chromium.log").string();
  launch.logSeverity = config.Get<std::string>("chromium_log_severity", "disable");
  launch.disableGpu = config.Get<bool>("disable_browser_gpu", true);
  // Otherwise the port stays 0 and BrowserArguments asks for no TCP port.
  if (config.Get<bool>("browser_remote_debugging", false)) launch.debuggingPort = debuggingPort;
  launch.runningAsRoot = geteuid() == 0;

  std::unique_ptr<BrowserProcess> process = BrowserProcess::Spawn(launch);
  if (process) {
    auto browser = std::make_unique<Browser>(window, screenSize, std::move(process),
                                             config.Get<int>("browser_frame_rate", 30));
    // When this fails, the unique_ptr leaves scope at the end of the block, so the Browser is
    // destroyed before its replacement is made.
    if (browser->WaitUntilStarted(kStartWait)) {
      LOG(browser, 1) << "browser host: Browser (" << launch.program << ")";
      return browser;
    }
  }
  LOG(browser, 1) << "Error in CefInitialize";
  return MakeNullBrowser(window);
}

}  // namespace veldrin::chromium
