/*
 * Starts real system programs through Process and observes them from outside, by exit codes, files
 * they create and signals sent to their ids. Covered are arguments, command-line splitting, a
 * failed start, inherited descriptors, and who ends the child when the object is destroyed.
 */
#include "core/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "core/log.h"
#include "core/tests/log_file.h"

namespace veldrin::core {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Joins first, since the status is read after the child has ended. -1 stands for no status or an
// end by signal, so it never equals a real exit code.
int ExitCodeOf(Process& process) {
  process.Join();
  const auto status = process.GetWaitStatus();
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

TEST(Process, RunsTheProgramWithItsArgumentsUnchanged) {
  const fs::path dir = fs::temp_directory_path() / ("veldrin_process_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Longer than any fixed command-line buffer, with quotes and spaces.
  const fs::path folder = dir / "a \"quoted\" name; $(echo no)";
  fs::create_directories(folder);
  const fs::path file = folder / std::string(240, 'x');
  ASSERT_GT(file.string().size(), 260u);
  Process touch(Args{"/usr/bin/touch", file.string()});
  EXPECT_EQ(ExitCodeOf(touch), 0);
  EXPECT_TRUE(fs::exists(file));
  fs::remove_all(dir);
}

TEST(Process, SplitsACommandLineLikeAShellWithoutExpanding) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  // Quotes may open in the middle of a word, and $HOME stays as written. A quoted empty string is
  // a word, while an empty line has none.
  const Case cases[] = {
      {"a  b\tc", {"a", "b", "c"}},
      {"\"/x y/prog\" --n=\"1 2\"", {"/x y/prog", "--n=1 2"}},
      {"'$HOME' \"a\\\"b\" c\\ d", {"$HOME", "a\"b", "c d"}},
      {"\"\" x", {"", "x"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Process::SplitCommandLine(c.line), c.words);
  }
}

TEST(Process, AMissingProgramIsLoggedAndNothingRuns) {
  testing::LogFile file;
  const uint32_t old = log::categories.app.level;
  log::categories.app.level = 1;
  Process missing("/nonexistent/program --flag");
  log::categories.app.level = old;
  EXPECT_FALSE(missing.IsRunning());
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // Error code 2 is ENOENT: the program does not exist.
  EXPECT_NE(messages[0].find(
                "app | veldrin::core::Process.StartProcess failed to create process. Error code:2"),
            std::string::npos)
      << messages[0];
}

TEST(Process, DestroyingEndsTheChildUnlessDetached) {
  pid_t ended = 0;
  {
    Process sleeper(Args{"/bin/sleep", "30"});
    EXPECT_TRUE(sleeper.IsRunning());
    ended = sleeper.GetProcessId();
  }
  // Signal 0 only asks whether the process exists. An ended child that nobody waited for would
  // still answer 0.
  EXPECT_EQ(kill(ended, 0), -1);  // killed and reaped

  pid_t detached = 0;
  {
    Process sleeper(Args{"/bin/sleep", "30"});
    sleeper.Detach();
    detached = sleeper.GetProcessId();
  }
  EXPECT_EQ(kill(detached, 0), 0);
  // A detached process is still a child of this one, so the test ends and reaps it itself.
  kill(detached, SIGKILL);
  waitpid(detached, nullptr, 0);
}

TEST(Process, ChildrenInheritNoDescriptorButTheStandardOnes) {
  const int fd = open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
  ASSERT_GE(fd, 3);
  // The child looks in its own descriptor table; test exits with 1 when the path is absent.
  Process check(Args{"/usr/bin/test", "-e", "/proc/self/fd/" + std::to_string(fd)});
  EXPECT_EQ(ExitCodeOf(check), 1);
  close(fd);
}

TEST(Process, CloseAfterTheChildEndedSignalsNothing) {
  Process quick(Args{"/bin/true"});
  EXPECT_EQ(ExitCodeOf(quick), 0);
  EXPECT_FALSE(quick.IsRunning());
  quick.Close();
  quick.Close();
  EXPECT_EQ(ExitCodeOf(quick), 0);
}

}  // namespace
}  // namespace veldrin::core
