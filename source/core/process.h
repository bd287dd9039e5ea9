#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace veldrin::core {

// Starts and owns one child program. The arguments go to the program as
// they are: no shell, no expansion, nothing cut. The child inherits no
// descriptor but the standard three. Unless detached, destroying the
// object ends a child that still runs and reaps it.
class Process {
 public:
  // argv[0] is the program path; a relative one is taken from the working
  // directory, never searched for on PATH.
  explicit Process(const std::vector<std::string>& argv);
  // Runs `executable` with `argv` (argv[0] is what the child sees as its
  // name).
  Process(const std::string& executable, const std::vector<std::string>& argv);
  // The command line split into words as a shell would, without running
  // one: quotes group, a backslash escapes, nothing is expanded.
  explicit Process(const std::string& commandLine);
  Process(const std::string& executable, const std::string& commandLine);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // Failures are logged on "app", not thrown; the object then holds no child.
  void StartProcess(const std::string* executable, const std::vector<std::string>& argv);
  // Waits until the child ends.
  void Join();
  bool IsRunning();
  // Destroying the object then leaves the child running.
  void Detach() { detached_ = true; }
  // What the destructor does, once: ends a running child unless detached.
  void Close();

  pid_t GetProcessId() const { return pid_; }
  // The wait status once the child has been reaped.
  std::optional<int> GetWaitStatus() const { return status_; }

  static std::vector<std::string> SplitCommandLine(const std::string& commandLine);

 private:
  bool Reap(int options);

  bool detached_ = false;
  pid_t pid_ = 0;
  std::optional<int> status_;
};

}  // namespace veldrin::core
