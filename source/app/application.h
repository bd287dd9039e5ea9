#pragma once

#include <filesystem>
#include <string>

namespace veldrin::client {

// The game's main process: prepares the process and runs the game on the
// calling (main) thread. Each start-up step lands here as its subsystem
// exists.
class Application {
 public:
  // Returns the process exit code.
  int Start(int argc, char** argv);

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
};

}  // namespace veldrin::client
