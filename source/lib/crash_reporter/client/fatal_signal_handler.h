#pragma once

namespace veldrin::crash_reporter::client {

// Our crash handler: at a fatal signal it writes a small dump (signal,
// thread, memory, backtrace) to the reporter's socket and lets the signal
// end the process as it would have. The handler runs on an alternate stack
// and makes only async-signal-safe calls: no allocation, no log front end.
// One handler at a time is installed; destroying it puts back what was
// installed before and closes the socket.
class FatalSignalHandler {
 public:
  // `reporterSocket` is a connected socket to the reporter, owned from
  // here on, or -1: then only the memory line goes to standard error.
  explicit FatalSignalHandler(int reporterSocket);
  ~FatalSignalHandler();
  FatalSignalHandler(const FatalSignalHandler&) = delete;
  FatalSignalHandler& operator=(const FatalSignalHandler&) = delete;

  // A reported fatal error ends the process through abort: it must not be
  // filed as a crash. Once set, a fatal signal writes no dump.
  static void MarkFatalErrorInProgress();

  // Gives the calling thread an alternate signal stack when it has none,
  // so that a stack overflow still reaches the handler. Kept until the
  // thread ends.
  static void EnsureAlternateStack();
};

}  // namespace veldrin::crash_reporter::client
