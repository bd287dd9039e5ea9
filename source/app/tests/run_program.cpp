#include "app/tests/run_program.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace veldrin::testing {
namespace {

// Our environment with `entries` (NAME=value) put over it.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& entries) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) merged.emplace_back(*entry);
  for (const std::string& entry : entries) {
    const size_t equals = entry.find('=');
    const std::string_view name(entry.data(),
                                equals == std::string::npos ? entry.size() : equals + 1);
    bool replaced = false;
    for (std::string& existing : merged) {
      if (existing.compare(0, name.size(), name) == 0) {
        existing = entry;
        replaced = true;
      }
    }
    if (!replaced) merged.push_back(entry);
  }
  return merged;
}

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// In the child: what failed and why, on the output the caller reads, so
// that a failed start explains itself rather than leaving an exit code.
[[noreturn]] void ExitNaming(const std::string& what, int code) {
  const char* reason = strerrordesc_np(errno);
  const std::string_view parts[] = {what, reason != nullptr ? reason : "unknown error", "\n"};
  for (const std::string_view part : parts) {
    if (write(2, part.data(), part.size()) < 0) break;
  }
  _exit(code);
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& directory,
                         const std::vector<std::string>& environment, Account account) {
  // Everything the child needs is made before the fork: a child of a
  // program with threads may only make plain system calls until it execs.
  const std::string cannotSwitch = "run_program: cannot become the plain account: ";
  const std::string cannotEnter = "run_program: cannot enter " + directory + ": ";
  const std::string cannotRun = "run_program: cannot run " + argv.at(0) + ": ";
  const std::vector<char*> args = Pointers(argv);
  const std::vector<std::string> merged = MergedEnvironment(environment);
  const std::vector<char*> envp = Pointers(merged);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    if (account == Account::Unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedId) != 0 ||
         setuid(kUnprivilegedId) != 0))
      ExitNaming(cannotSwitch, 125);
    if (chdir(directory.c_str()) != 0) ExitNaming(cannotEnter, 126);
    execve(args[0], args.data(), envp.data());
    ExitNaming(cannotRun, 127);
  }
  close(fds[1]);
  ProgramResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace veldrin::testing
