#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/process.h"
#include "core/singleton.h"
#include "lib/crash_reporter/client/fatal_signal_handler.h"

namespace veldrin::crash_reporter::client {

// Starts the crash reporter program, connects the crash handler to it and
// decides how the game's runs are guarded.
class CrashReporterClient : public core::Singleton<CrashReporterClient> {
 public:
  static constexpr core::ExitSlot kExitSlot = core::ExitSlot::kCrashReporterClient;

  // Ends the reporter if it still runs, then uninstalls the handler.
  ~CrashReporterClient() override;

  // Starts "crash_reporter" from the launcher's folder with the socket
  // name, the dump folder, the dump server and the ids, then installs the
  // handler. A missing program is logged by core::Process; the handler is
  // installed all the same. Once only.
  void Start(const std::string& dumpFolder, const std::string& dumpServer,
             const std::string& userId, const std::string& sessionId);

  // A new socket name for the reporter, with a new UUID.
  static std::string MakePipeName();

  // Connects to the reporter's socket (only to the reporter this client
  // started) and installs the fatal-signal handler, replacing a previous one.
  void InstallHandler(const std::string& pipeName);

  // Runs `callable`; true when it returned. Before the reporter runs, and
  // without a debugger, a standard exception is caught and logged as
  // "Error: " + text; out of memory, or any failure when `fatal`, then ends
  // the process through ShowFatalError; any other failure is written as one
  // line to standard error and gives false. Once the reporter runs, or
  // with a debugger, exceptions go through to the crash handler, except a
  // core::StartError, which is handled as without the reporter. An empty
  // callable throws std::bad_function_call.
  bool RunGuarded(const std::function<void()>& callable, bool fatal);

  // "crash_reporter" in the folder of the running program.
  static std::string ReporterPath();

 private:
  friend class core::Singleton<CrashReporterClient>;
  CrashReporterClient() = default;

  std::unique_ptr<FatalSignalHandler> handler_;
  std::unique_ptr<core::Process> process_;
  // A reporter ended here leaves its socket file behind; the client removes it.
  std::string pipeName_;
};

// Shows the message (standard error stands in for the box), then ends the
// process abnormally. One message at a time; a second caller waits and
// never shows its own. A fatal error reported here files no crash dump.
[[noreturn]] void ShowFatalError(const std::string& message);

}  // namespace veldrin::crash_reporter::client
