#pragma once

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "app/dll_interface.h"

namespace veldrin::client {

// The game's main process: prepares the process and runs the game on the
// calling (main) thread. Each start-up step lands here as its subsystem
// exists.
class Application : public DllInterface {
 public:
  Application() = default;
  // Detaches the server thread of host mode if it still runs.
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Returns the process exit code (0 whenever it returns).
  int Start(int argc, char** argv);

  // Starts the crash reporter when both "enable_crash_dump_server" and the
  // user's consent to data collection allow it.
  void InitCrashReporter();

  // Only a 32-bit process on a 64-bit system relaunches as the 64-bit
  // program, unless "force_32_bit" says otherwise: never in this build.
  static bool ShouldRelaunch();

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

 private:
  // Owns the server's listening socket once the game's run binds it.
  boost::asio::io_context ioService_;
  uint16_t serverPort_ = 0;
  std::thread thread_;  // host mode's server thread, never joined
  std::string crashDumpServer_;
};

}  // namespace veldrin::client
