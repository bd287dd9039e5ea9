/*
 * Launches the browser program as a child process and carries NUL-ended messages to and from it
 * over two socket pairs. Spawn prepares the folder, the descriptors and the process; Start then
 * runs Read on a thread of its own, which hands complete messages to the callback, while Send
 * writes from the calling thread. Send and the reader share _writeLock, because the reader closes
 * _commands when the connection ends. Shutdown kills the process group first and joins the reader
 * after, and the destructor needs both done before it closes the descriptors and deletes the
 * folder.
 */
#include "chromium/browser/browser_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "core/log.h"

extern char** environ;

namespace veldrin::chromium {
namespace {

// Chromium's --log-level numbers; "verbose" also turns on --v.
int ChromiumLogLevel(const std::string& severity) {
  if (severity == "verbose" || severity == "info") return 0;
  if (severity == "warning") return 1;
  if (severity == "error") return 2;
  return 0;  // any other text: the browser's default
}

// Moves a descriptor above the two the child must receive, keeping it
// close-on-exec.
int Lift(int fd) {
  // The new number is the lowest free one from 10 up, so neither dup2 in Spawn can overwrite a
  // source it still needs. Had childEvents been 3, copying childCommands onto 3 would have
  // destroyed it before its own copy to 4.
  const int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return lifted;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

std::vector<std::string> BrowserArguments(const BrowserLaunch& launch) {
  std::vector<std::string> args = {
      launch.program,    "--headless",        "--remote-debugging-pipe",
      "--no-first-run",  "--hide-scrollbars", "--disable-dev-shm-usage",
      "--disable-webgl", "--disable-plugins"};
  if (launch.runningAsRoot) args.push_back("--no-sandbox");
  if (launch.disableGpu) {
    args.push_back("--disable-gpu");
    args.push_back("--disable-gpu-compositing");
    args.push_back("--disable-gpu-rasterization");
  }
  if (launch.logSeverity != "disable") {
    args.push_back("--enable-logging=stderr");
    args.push_back("--log-level=" + std::to_string(ChromiumLogLevel(launch.logSeverity)));
    if (launch.logSeverity == "verbose") args.push_back("--v=1");
  }
  if (launch.debuggingPort > 0) {
    args.push_back("--remote-debugging-address=127.0.0.1");
    args.push_back("--remote-debugging-port=" + std::to_string(launch.debuggingPort));
  }
  return args;
}

std::unique_ptr<BrowserProcess> BrowserProcess::Spawn(const BrowserLaunch& launch) {
  std::unique_ptr<BrowserProcess> process(new BrowserProcess());
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char dirTemplate[] = "/tmp/veldrin-browser-XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    LOG(browser, 1) << "could not make the browser's user-data folder, error " << errno;
    return nullptr;
  }
  process->_userDataDir = dirTemplate;

  // Socket pairs rather than pipes: a write to a browser that died fails
  // with an error instead of a SIGPIPE.
  int commands[2] = {-1, -1};
  int events[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, events) != 0) {
    LOG(browser, 1) << "could not make the browser's pipe, error " << errno;
    for (int fd : {commands[0], commands[1], events[0], events[1]})
      if (fd >= 0) close(fd);
    return nullptr;  // the destructor removes the folder
  }
  process->_commands = Lift(commands[0]);
  int childCommands = Lift(commands[1]);
  process->_events = Lift(events[0]);
  int childEvents = Lift(events[1]);
  process->_wake = eventfd(0, EFD_CLOEXEC);

  std::vector<std::string> argv = BrowserArguments(launch);
  argv.push_back("--user-data-dir=" + process->_userDataDir);
  argv.push_back("about:blank");
  // These pointers refer into argv's strings, so argv must be complete before the loop and must
  // outlive the posix_spawn call.
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, launch.logFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The actions run in the order added, and the copies dup2 makes stay open across exec although
  // the originals are close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, childCommands, 3);
  posix_spawn_file_actions_adddup2(&actions, childEvents, 4);
  posix_spawn_file_actions_addclosefrom_np(&actions, 5);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 means a new group numbered like the child's pid, which is what lets Shutdown signal it
  // as -_pid.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const int error =
      posix_spawn(&pid, launch.program.c_str(), &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // While we held the child's ends open, _events would not report the end of the stream after the
  // browser exits.
  CloseFd(childCommands);
  CloseFd(childEvents);
  if (error) {
    LOG(browser, 1) << "could not start the browser " << launch.program << ", error " << error;
    return nullptr;
  }
  process->_pid = pid;
  return process;
}

BrowserProcess::~BrowserProcess() {
  // Does nothing after an earlier Shutdown. After a failed Spawn there is neither process nor
  // reader, so both of its steps are skipped.
  Shutdown(std::chrono::milliseconds(0));
  CloseFd(_commands);
  CloseFd(_events);
  CloseFd(_wake);
  if (!_userDataDir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(_userDataDir, ignored);
  }
}

void BrowserProcess::Start(MessageCb onMessage, ClosedCb onClosed) {
  _reader = std::thread([this, onMessage = std::move(onMessage), onClosed = std::move(onClosed)] {
    Read(onMessage, onClosed);
  });
}

bool BrowserProcess::Send(const std::string& message) {
  std::lock_guard<std::mutex> lock(_writeLock);
  if (_commands < 0) return false;
  // The terminating NUL goes out with the message.
  const char* data = message.c_str();
  size_t left = message.size() + 1;
  while (left > 0) {
    // The socket may take only part of the message, so the loop goes on from where it stopped,
    // with the lock held until the NUL is out.
    const ssize_t written = send(_commands, data, left, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    left -= size_t(written);
  }
  return true;
}

void BrowserProcess::Read(MessageCb onMessage, ClosedCb onClosed) {
  std::string pending;
  std::vector<char> chunk(size_t(1) << 20);
  for (;;) {
    pollfd fds[2] = {{_events, POLLIN, 0}, {_wake, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) return;  // shut down: no closed callback
    const ssize_t got = read(_events, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size_t start = 0;
    // One read may hold several messages or part of one: from "ab", NUL, "c", the callback gets
    // "ab" and "c" waits in pending for the next read.
    for (size_t i = 0; i < size_t(got); ++i) {
      if (chunk[i] != '\0') continue;
      pending.append(chunk.data() + start, i - start);
      onMessage(std::move(pending));
      pending.clear();
      start = i + 1;
    }
    pending.append(chunk.data() + start, size_t(got) - start);
    if (pending.size() > kMaxMessageBytes) {
      LOG(browser, 1) << "browser message larger than " << kMaxMessageBytes << " bytes";
      break;
    }
  }
  {
    // Closing under the lock keeps Send from writing to a number that was closed and perhaps
    // reused; later sends see -1 and return false.
    std::lock_guard<std::mutex> lock(_writeLock);
    CloseFd(_commands);
  }
  onClosed();
}

bool BrowserProcess::LeaderExited() {
  siginfo_t info{};
  // WNOWAIT leaves an exited leader unreaped, so its pid stays taken. While it still runs, WNOHANG
  // makes the call succeed with si_pid at 0, hence the comparison below.
  if (waitid(P_PID, id_t(_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == _pid;
}

void BrowserProcess::Shutdown(std::chrono::milliseconds grace) {
  if (_shutDown) return;
  _shutDown = true;
  if (_pid > 0) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // With a grace of 0 the deadline has passed at the first check, so the group is killed without
    // sleeping.
    while (!LeaderExited() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The leader, reaped or not, still holds the group's id here.
    kill(-_pid, SIGKILL);
    int status = 0;
    while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
    _reaped = true;
  }
  if (_reader.joinable()) {
    const uint64_t one = 1;
    if (_wake >= 0 && write(_wake, &one, sizeof one) < 0) {
      // the reader then ends at the pipe's end, the group being gone
    }
    _reader.join();
  }
}

}  // namespace veldrin::chromium
