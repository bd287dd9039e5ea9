#include "kiln3d/tests/headless_gl.h"

#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace Kiln3D::testing {

namespace {

pid_t serverPid = -1;
pid_t bareServerPid = -1;
GLFWwindow* theWindow = nullptr;

// Starts Xvfb on a free display it picks itself and writes to `fd`. With
// `ownWindow` it ends with its last client, the window this process keeps.
// `extra` are further arguments of the server.
std::string SpawnServer(std::string& display, bool ownWindow, pid_t& pid,
                        const std::vector<std::string>& extra = {}) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const std::string fdText = std::to_string(fds[1]);
  std::vector<std::string> args = {"Xvfb", "-displayfd",  fdText,      "-screen",
                                   "0",    "1280x720x24", "-nolisten", "tcp"};
  // A server that outlives its clients must not reset when the last one
  // leaves: a connection made during the reset is refused.
  args.push_back(ownWindow ? "-terminate" : "-noreset");
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A descriptor duplicated onto itself loses close-on-exec in the child.
  posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    pid = -1;
    return std::string("Xvfb could not be started (") + std::strerror(spawned) +
           "): the GL tests need Xvfb (package xvfb)";
  }

  std::string number;
  for (;;) {
    pollfd wait{fds[0], POLLIN, 0};
    if (poll(&wait, 1, 20000) <= 0) break;
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) return "Xvfb started but named no display";
  display = ":" + number;
  return "";
}

void EndServer(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

std::string CheckContext() {
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (!version) return "the GL context answers no version";
  int major = 0, minor = 0;
  std::sscanf(version, "%d.%d", &major, &minor);
  if (major * 10 + minor < 20) return std::string("OpenGL below 2.0: ") + version;
  GLint mask = 0;
  if (major >= 3) glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
  if (mask & GL_CONTEXT_CORE_PROFILE_BIT) return std::string("a core profile: ") + version;
  return "";
}

// Mesa's driver is unloaded when the display closes; what it still holds
// then shows up as leaks of an unknown module under the sanitizers. Kept
// mapped until the process ends, its memory stays reachable from its own
// data, and leak reports name only what is ours.
void KeepDriverLoaded() {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return;
  char line[4096];
  while (std::fgets(line, sizeof line, maps)) {
    const char* path = std::strchr(line, '/');
    if (!path || !std::strstr(path, "_dri.so")) continue;
    std::string file(path);
    if (!file.empty() && file.back() == '\n') file.pop_back();
    dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
  std::fclose(maps);
}

std::string StartServer(bool ownWindow) {
  // llvmpipe even where the machine has a GPU, and no more threads than
  // the tests running beside it can spare.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("LP_NUM_THREADS", "2", 1);
  std::string display;
  if (std::string error = SpawnServer(display, ownWindow, serverPid); !error.empty()) return error;
  setenv("DISPLAY", display.c_str(), 1);
  return "";
}

}  // namespace

// The windows come and go with the program's cases, so the server stays
// until stop() ends it.
std::string HeadlessGl::startDisplay() { return StartServer(false); }

std::string HeadlessGl::start() {
  if (std::string error = StartServer(true); !error.empty()) return error;
  const std::string display = getenv("DISPLAY");

  if (!glfwInit()) return "glfwInit failed on Xvfb display " + display;
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  theWindow = glfwCreateWindow(kWidth, kHeight, "kiln3d tests", nullptr, nullptr);
  if (!theWindow) return "no GLFW window on Xvfb display " + display;
  glfwMakeContextCurrent(theWindow);
  glfwSwapInterval(0);
  KeepDriverLoaded();
  return CheckContext();
}

std::string HeadlessGl::startDisplayWithoutGl(std::string& display) {
  return SpawnServer(display, false, bareServerPid, {"-extension", "GLX"});
}

void HeadlessGl::stopDisplayWithoutGl() { EndServer(bareServerPid); }

void HeadlessGl::stop() {
  if (theWindow) glfwDestroyWindow(theWindow);
  theWindow = nullptr;
  glfwTerminate();
  EndServer(serverPid);
}

GLFWwindow* HeadlessGl::window() { return theWindow; }

void HeadlessGl::keepDriverLoaded() { KeepDriverLoaded(); }

}  // namespace Kiln3D::testing
