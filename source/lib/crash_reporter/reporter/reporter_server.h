#pragma once

#include <sys/types.h>

#include <string>

namespace veldrin::crash_reporter {

// The reporter's end of the game's socket. It accepts one connection, and
// only from the game (its parent process, same user); everything the game
// writes before the connection closes is the dump.
class ReporterServer {
 public:
  // Binds and listens on `socketName` (see reporter_socket.h); IsListening
  // tells whether that worked.
  explicit ReporterServer(const std::string& socketName);
  ~ReporterServer();
  ReporterServer(const ReporterServer&) = delete;
  ReporterServer& operator=(const ReporterServer&) = delete;

  bool IsListening() const { return listener_ >= 0; }

  // Serves until the game's connection closes, or until the game is gone
  // without ever having connected. Returns what the game sent: empty after
  // a normal end, the dump after a crash.
  std::string WaitForGame();

 private:
  void Accept();
  bool ReadFromGame();  // false once the connection has closed

  std::string socketName_;
  int listener_ = -1;
  int game_ = -1;
  pid_t gamePid_;
  std::string received_;
};

}  // namespace veldrin::crash_reporter
