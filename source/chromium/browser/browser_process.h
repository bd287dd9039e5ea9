#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chromium/browser/cdp_transport.h"

namespace veldrin::chromium {

// What the browser program is started with.
struct BrowserLaunch {
  std::string program;  // absolute path of the browser binary
  std::string logFile;  // its standard output and error go here
  std::string logSeverity = "disable";
  bool disableGpu = true;
  int debuggingPort = 0;  // a DevTools TCP port on 127.0.0.1; 0 for the pipe only
  bool runningAsRoot = false;
};

// The argument vector, program first, without the user-data folder.
std::vector<std::string> BrowserArguments(const BrowserLaunch& launch);

// The browser program in its own process group, speaking the DevTools
// protocol over a descriptor pair: it reads NUL-ended messages on its fd 3
// and writes them on its fd 4. Our ends are close-on-exec, so no other
// child keeps the browser alive, and a browser whose pipe closes (the game
// ended without a goodbye) leaves on its own.
class BrowserProcess : public CdpTransport {
 public:
  // Null when the program cannot be started (logged on "browser").
  static std::unique_ptr<BrowserProcess> Spawn(const BrowserLaunch& launch);
  ~BrowserProcess() override;

  void Start(MessageCb onMessage, ClosedCb onClosed) override;
  bool Send(const std::string& message) override;
  // Waits for the leader, then ends the whole group before reaping the
  // leader (so the group id cannot be reused meanwhile), and removes the
  // user-data folder.
  void Shutdown(std::chrono::milliseconds grace) override;

  pid_t GetProcessId() const { return _pid; }

  // A message longer than this ends the connection: no honest frame or
  // body comes near it.
  static constexpr size_t kMaxMessageBytes = size_t(512) << 20;

 private:
  BrowserProcess() = default;
  void Read(MessageCb onMessage, ClosedCb onClosed);
  bool LeaderExited();

  pid_t _pid = 0;
  bool _reaped = false;
  int _commands = -1;  // we write
  int _events = -1;    // we read
  int _wake = -1;      // an eventfd that stops the reader
  std::string _userDataDir;
  std::mutex _writeLock;
  std::thread _reader;
  bool _shutDown = false;
};

}  // namespace veldrin::chromium
