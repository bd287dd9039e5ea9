/*
 * Starts a child with posix_spawn, then polls it, waits for it or kills it. The constructors all
 * lead to StartProcess, the command line forms after SplitCommandLine. pid_ is 0 while there is no
 * child to handle, and status_ is filled once the child has been collected. Reap and Join check
 * both before waiting, since the system may give a collected pid to another process.
 */
#include "core/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "core/log.h"

extern char** environ;

namespace veldrin::core {

Process::Process(const std::vector<std::string>& argv) { StartProcess(nullptr, argv); }

Process::Process(const std::string& executable, const std::vector<std::string>& argv) {
  StartProcess(&executable, argv);
}

Process::Process(const std::string& commandLine) {
  StartProcess(nullptr, SplitCommandLine(commandLine));
}

Process::Process(const std::string& executable, const std::string& commandLine) {
  StartProcess(&executable, SplitCommandLine(commandLine));
}

Process::~Process() { Close(); }

void Process::StartProcess(const std::string* executable, const std::vector<std::string>& argv) {
  pid_ = 0;
  status_.reset();
  int error = argv.empty() && !executable ? ENOENT : 0;
  if (!error) {
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the spawn call.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // Without arguments the executable's own name becomes argv[0].
    if (args.empty()) args.push_back(const_cast<char*>(executable->c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child must not keep the server's sockets or the log file open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const char* program = executable ? executable->c_str() : args[0];
    pid_t pid = 0;
    // posix_spawn does not search PATH, and it returns the error number instead of setting errno.
    error = posix_spawn(&pid, program, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (!error) pid_ = pid;
  }
  if (error) {
    LOG(app, 1) << "veldrin::core::Process.StartProcess failed to create process. Error code:"
                << error;
  }
}

// Collects the child if it has ended and answers whether its status is known. With WNOHANG,
// waitpid gives 0 for a child still running, which ends in false. status_ holds the raw wait
// status, not the exit code.
bool Process::Reap(int options) {
  if (pid_ == 0 || status_) return status_.has_value();
  int status = 0;
  const pid_t result = waitpid(pid_, &status, options);
  if (result == pid_) {
    status_ = status;
    return true;
  }
  if (result < 0 && errno == ECHILD) {
    status_ = 0;  // reaped elsewhere: gone all the same, never signal it
    return true;
  }
  return false;
}

void Process::Join() {
  if (pid_ == 0 || status_) return;
  for (;;) {
    int status = 0;
    const pid_t result = waitpid(pid_, &status, 0);
    if (result == pid_) {
      status_ = status;
      return;
    }
    if (result < 0 && errno == EINTR) continue;
    LOG(core.system, 0) << "veldrin::core::Process::Join failed with error code " << errno;
    return;
  }
}

// Polling also collects an ended child, so later calls answer from status_.
bool Process::IsRunning() {
  if (pid_ == 0) return false;
  return !Reap(WNOHANG);
}

// Kills a child that is still running, unless detached_ is set. The second Reap blocks so that the
// killed child does not stay a zombie. Clearing pid_ makes a repeated Close do nothing.
void Process::Close() {
  if (pid_ != 0 && !detached_ && !Reap(WNOHANG)) {
    kill(pid_, SIGKILL);
    Reap(0);
  }
  pid_ = 0;
}

std::vector<std::string> Process::SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < commandLine.size(); ++i) {
    const char c = commandLine[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        word += c;
      continue;
    }
    if (quote == '"') {
      if (c == '"') {
        quote = 0;
      } else if (c == '\\' && i + 1 < commandLine.size() &&
                 (commandLine[i + 1] == '"' || commandLine[i + 1] == '\\')) {
        word += commandLine[++i];
      } else {
        word += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    // Set before the quote is looked at, so that '' yields an empty word instead of nothing.
    inWord = true;
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '\\' && i + 1 < commandLine.size()) {
      word += commandLine[++i];
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

}  // namespace veldrin::core
