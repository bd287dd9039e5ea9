#include "lib/crash_reporter/client/crash_reporter_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/assert.h"
#include "core/log.h"
#include "core/start_error.h"
#include "core/system.h"
#include "core/time_uuid.h"
#include "lib/crash_reporter/client/reporter_socket.h"
#include "platform/debugger.h"

namespace veldrin::crash_reporter::client {
namespace {

const char kReporterName[] = "crash_reporter";
const char kOutOfMemoryMessage[] =
    "Fatal Error: Brindlemoor has run out of memory! Shutting down game.";
// How long the game waits for a freshly started reporter to listen.
constexpr auto kConnectWait = std::chrono::seconds(5);
constexpr auto kConnectRetry = std::chrono::milliseconds(10);

std::atomic<bool> running_{false};

// The six items as one quoted line, for the debugger's output only: the
// program gets them as an argument vector.
std::string DescribeCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& item : argv) line += (line.empty() ? "\"" : " \"") + item + "\"";
  return line;
}

// A connected socket to `name` whose listener is `reporter`, or -1.
int ConnectToReporter(const std::string& name, core::Process* reporter) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!ToSocketAddress(name, address, length)) return -1;
  const auto deadline = std::chrono::steady_clock::now() + kConnectWait;
  while (reporter && reporter->IsRunning()) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      // Only the reporter we started may receive dumps; someone squatting
      // on the name is not it.
      ucred peer{};
      socklen_t size = sizeof peer;
      if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
          peer.pid == reporter->GetProcessId() && peer.uid == getuid())
        return fd;
      close(fd);
      return -1;
    }
    const int error = errno;
    close(fd);
    if ((error != ENOENT && error != ECONNREFUSED && error != EINTR) ||
        std::chrono::steady_clock::now() >= deadline)
      return -1;
    std::this_thread::sleep_for(kConnectRetry);
  }
  return -1;
}

}  // namespace

CrashReporterClient::~CrashReporterClient() {
  if (process_) process_->Close();
  process_.reset();
  if (!pipeName_.empty() && pipeName_[0] == '/') unlink(pipeName_.c_str());
  handler_.reset();
}

void CrashReporterClient::Start(const std::string& dumpFolder, const std::string& dumpServer,
                                const std::string& userId, const std::string& sessionId) {
  ASSERT(!running_);
  const std::string pipeName = MakePipeName();
  // The reporter trims the space after the name, as the named pipe's
  // argument always carried one.
  const std::vector<std::string> argv = {kReporterName, pipeName + " ", dumpFolder,
                                         dumpServer,    userId,         sessionId};
  core::System::DebugOutput(
      ("starting crash reporter: " + DescribeCommandLine(argv) + "\n").c_str());
  process_.reset();
  process_ = std::make_unique<core::Process>(ReporterPath(), argv);
  pipeName_ = pipeName;
  InstallHandler(pipeName);
  running_ = true;
}

std::string CrashReporterClient::MakePipeName() {
  return MakeReporterSocketName(core::NewTimeUuid());
}

void CrashReporterClient::InstallHandler(const std::string& pipeName) {
  const int socket = ConnectToReporter(pipeName, process_.get());
  if (socket < 0 && process_ && process_->IsRunning())
    LOG(core.system, 1) << "crash reporter does not answer on " << pipeName;
  handler_.reset();
  handler_ = std::make_unique<FatalSignalHandler>(socket);
}

bool CrashReporterClient::RunGuarded(const std::function<void()>& callable, bool fatal) {
  if (!callable) throw std::bad_function_call();
  FatalSignalHandler::EnsureAlternateStack();
  std::string message;
  bool outOfMemory = false;
  if (running_ || platform::IsDebuggerAttached()) {
    // A start that the set-up stops is no crash: it is told as it is
    // without the reporter, and leaves no dump to upload.
    try {
      callable();
      return true;
    } catch (const core::StartError& error) {
      message = std::string("Error: ") + error.what();
    }
  } else {
    try {
      callable();
      return true;
    } catch (const std::bad_alloc& error) {
      message = std::string("Error: ") + error.what();
      outOfMemory = true;
    } catch (const std::exception& error) {
      message = std::string("Error: ") + error.what();
      outOfMemory = message.find("bad allocation") != std::string::npos;
    }
  }
  LOG(core.system, 0) << message;
  if (outOfMemory) ShowFatalError(kOutOfMemoryMessage);
  if (fatal) ShowFatalError(message);
  // The log may go nowhere the user looks: the cause is told where the
  // game was started.
  std::cerr << "brindlemoor: " << message << std::endl;
  return false;
}

std::string CrashReporterClient::ReporterPath() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return (program.parent_path() / kReporterName).string();
}

void ShowFatalError(const std::string& message) {
  log::Flush();
  static std::mutex mutex;
  // Held to the end: the process ends after the first message, so a second
  // fatal error never shows its own.
  mutex.lock();
  FatalSignalHandler::MarkFatalErrorInProgress();
  std::cerr << "brindlemoor\n" << message << std::endl;
  std::abort();
}

}  // namespace veldrin::crash_reporter::client
