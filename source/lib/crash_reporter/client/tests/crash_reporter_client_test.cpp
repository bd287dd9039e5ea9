/*
 * Tests the client inside this process and together with the real reporter program. The first
 * tests call RunGuarded and ShowFatalError with no reporter started, using death tests where the
 * process must abort. The fixture then forks one child per game, which starts the reporter and
 * crashes or exits. The order afterwards matters: wait for the game, reap its orphaned reporter,
 * and only then read the dump folder and the server's requests, because the reporter may still be
 * writing or uploading until it ends. The last test plays the game itself and starts the reporter
 * directly.
 */
#include "lib/crash_reporter/client/crash_reporter_client.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "core/start_error.h"
#include "core/tests/log_file.h"
#include "lib/crash_reporter/client/reporter_socket.h"
#include "lib/crash_reporter/client/tests/loopback_https_server.h"

namespace veldrin::crash_reporter::client {
namespace {

const char kOutOfMemory[] = "Fatal Error: Brindlemoor has run out of memory! Shutting down game.";
const char kTestCaFileVariable[] = "BRINDLEMOOR_CRASH_REPORTER_CA_FILE";

// ---- RunGuarded and ShowFatalError before any reporter runs ----

TEST(RunGuarded, WithoutAReporterLogsAStandardFailureAndReturns) {
  veldrin::testing::LogFile log;
  int calls = 0;
  // The second argument matters only when the callable throws, so a normal return gives true even
  // with it set.
  EXPECT_TRUE(CrashReporterClient::GetInstance().RunGuarded([&] { ++calls; }, true));
  EXPECT_EQ(calls, 1);
  ::testing::internal::CaptureStderr();
  // A standard exception that is not fatal is reported twice, on standard error and in the log,
  // and the caller learns of it through false.
  EXPECT_FALSE(CrashReporterClient::GetInstance().RunGuarded(
      [] { throw std::runtime_error("boom"); }, false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "brindlemoor: Error: boom\n");
  bool logged = false;
  for (const auto& entry : log.Entries())
    logged |= entry.level == 0 && entry.category == "core.system" && entry.message == "Error: boom";
  EXPECT_TRUE(logged);
  // An empty callable is not treated as a failure of the guarded code: std::bad_function_call
  // reaches the caller instead of becoming false.
  EXPECT_THROW(CrashReporterClient::GetInstance().RunGuarded({}, false), std::bad_function_call);
}

// Running out of memory ends the process even where the flag says the failure is not fatal. The
// third case shows that a runtime_error counts as well when its text speaks of a bad allocation,
// and that its own text gives way to the fixed message.
TEST(RunGuardedDeathTest, OutOfMemoryOrAFatalFailureEndsTheProcessWithItsMessage) {
  struct Case {
    std::function<void()> callable;
    bool fatal;
    std::string message;
  } cases[] = {
      {[] { throw std::runtime_error("boom"); }, true, "Error: boom"},
      {[] { throw std::bad_alloc(); }, false, kOutOfMemory},
      {[] { throw std::runtime_error("bad allocation in the pool"); }, false, kOutOfMemory},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(CrashReporterClient::GetInstance().RunGuarded(c.callable, c.fatal),
                ::testing::KilledBySignal(SIGABRT), "brindlemoor\n" + c.message + "\n")
        << c.message;
  }
}

// Either thread may come first, so the pattern takes both texts. The anchors make it cover the
// whole of standard error, so a second message would fail the test.
TEST(ShowFatalErrorDeathTest, TwoFailingThreadsShowOneMessage) {
  EXPECT_EXIT(
      {
        std::thread other([] { ShowFatalError("second"); });
        ShowFatalError("first");
      },
      ::testing::KilledBySignal(SIGABRT), "^brindlemoor\n(first|second)\n$");
}

TEST(RunGuarded, WithADebuggerAttachedLetsEveryFailureThrough) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    char byte;
    // Blocks until the parent has attached, otherwise RunGuarded could run before there is a
    // debugger to notice. Exit code 2 means the pipe failed, 1 that RunGuarded returned, 0 that
    // the exception came through.
    if (read(ready[0], &byte, 1) != 1) _exit(2);
    try {
      CrashReporterClient::GetInstance().RunGuarded([] { throw std::runtime_error("boom"); }, true);
    } catch (const std::runtime_error&) {
      _exit(0);  // the failure arrived where it arose
    }
    _exit(1);
  }
  // This process attaches to the child as its debugger, without stopping it.
  if (ptrace(PTRACE_SEIZE, child, nullptr, nullptr) != 0) {
    // The child must be killed here: it holds its own copy of the pipe's write end, so its read
    // would never see an end of file.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    GTEST_SKIP() << "cannot trace a child here: " << std::strerror(errno);
  }
  ASSERT_EQ(write(ready[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(ready[0]);
  close(ready[1]);
}

// The form is that of a version 1 uuid: the third group starts with 1 and the fourth with 8, 9, a
// or b. Path and abstract names both pass, since the choice depends on the environment the test
// runs in.
TEST(CrashReporterClient, PipeNamesAreNewSocketNamesThatFit) {
  const std::regex form(
      "(/.*/|@)crash_reporter-[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-"
      "[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string first = CrashReporterClient::MakePipeName();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_LE(first.size(), kMaxSocketPathLength);
  EXPECT_NE(CrashReporterClient::MakePipeName(), first);
}

// ---- With the reporter program: each game is a forked child ----

// The game's processes are forked children; the reporters they start are
// orphaned to this process when their game ends, so that the test can see
// them end.
class CrashReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this an orphaned reporter would go to another ancestor or to init, and
    // ReapEveryChild would find no child at all instead of one.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ReapEveryChild(std::chrono::seconds(0));  // leftovers of earlier tests
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    folder_ = std::filesystem::temp_directory_path() /
              ("crash_reporter_test_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "dumps");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Runs `game` in a forked child that starts the reporter first; the
  // child never runs exit handlers (they belong to this process).
  pid_t ForkGame(const std::string& dumpServer, const std::function<void()>& game) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Nothing may leave the child's code for the test's: what would,
      // ends the process as it ends the game.
      [&]() noexcept {
        // The session id comes back in the dump's file name, and both ids in the body of the
        // upload, where the tests look for them.
        CrashReporterClient::GetInstance().Start(Dumps().string(), dumpServer, "user-1",
                                                 kSessionId);
        game();
      }();
      _exit(0);
    }
    return pid;
  }

  static int WaitFor(pid_t pid) {
    int status = 0;
    // A signal may interrupt the wait, which says nothing about the child, so the wait is
    // repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  // Reaps children until none is left; the wait statuses, or nothing when
  // one still runs after `limit`.
  static std::optional<std::vector<int>> ReapEveryChild(std::chrono::seconds limit) {
    std::vector<int> statuses;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      const pid_t pid = waitpid(-1, &status, WNOHANG);
      if (pid > 0) {
        statuses.push_back(status);
        continue;
      }
      // ECHILD means that no child is left, whereas a result of 0 means that one still runs. The
      // deadline is checked only after that, so a limit of zero still collects every child that
      // has already ended.
      if (pid < 0 && errno == ECHILD) return statuses;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The reporter ended by itself once its game was gone.
  static void ExpectReporterEnded() {
    // The game must have been reaped with WaitFor before this, or its status would be counted too
    // and the size would be 2. The limit has to outlast the upload's time-out, which the test with
    // the hanging server runs into.
    const auto statuses = ReapEveryChild(std::chrono::seconds(30));
    ASSERT_TRUE(statuses) << "a crash_reporter outlived its game";
    ASSERT_EQ(statuses->size(), 1u);
    EXPECT_TRUE(WIFEXITED(statuses->front()) && WEXITSTATUS(statuses->front()) == 0)
        << statuses->front();
  }

  std::filesystem::path Dumps() const { return folder_ / "dumps"; }

  // The texts come in directory order, which is unspecified; the tests here expect one dump at
  // most. A file with an unexpected name fails the test but is still read.
  std::vector<std::string> DumpTexts() const {
    std::vector<std::string> texts;
    for (const auto& entry : std::filesystem::directory_iterator(Dumps())) {
      EXPECT_TRUE(
          std::regex_match(entry.path().filename().string(),
                           std::regex(std::string("crash_") + kSessionId + "_[0-9]+\\.dmp")))
          << entry.path();
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      texts.push_back(text.str());
    }
    return texts;
  }

  static constexpr const char* kSessionId = "0badcafe-0000-1000-8000-000000000001";
  std::filesystem::path folder_;
};

// A real fault: a write to a page that allows none.
void WriteToAForbiddenPage() {
  // The page is mapped, so the address is valid but the write is refused, which raises SIGSEGV.
  // The volatile access below keeps the compiler from dropping the write.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

void ExpectDumpOf(const std::string& dump, const std::string& signal) {
  // With a start position of 0, rfind can match only at the very beginning, so this checks the
  // prefix without searching the whole dump.
  EXPECT_EQ(dump.rfind("Brindlemoor crash dump\nsignal: " + signal + "\n", 0), 0u) << dump;
  EXPECT_TRUE(std::regex_search(dump, std::regex("\nthread: [0-9]+ ")));
  EXPECT_TRUE(
      std::regex_search(dump, std::regex("\nMemory Stats: Fatal Exception: committed [0-9]+ kB")));
  EXPECT_TRUE(std::regex_search(dump, std::regex("\nbacktrace:\n  #0 0x[0-9a-f]+\n  #1 ")));
}

TEST_F(CrashReporterTest, ASegfaultLeavesADumpThatIsKeptAndUploadedOnlyToAVerifiedServer) {
  struct Case {
    const char* host;
    bool trustCertificate;
    bool uploaded;
  } cases[] = {
      {"localhost", true, true},
      {"localhost", false, false},  // not signed by a trusted CA
      {"127.0.0.1", true, false},   // not the certificate's host
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.trustCertificate ? " trusted" : " untrusted"));
    // Each case starts with an empty folder, as a dump left by the case before would break the
    // count of one.
    std::filesystem::remove_all(Dumps());
    std::filesystem::create_directories(Dumps());
    testing::LoopbackHttpsServer server(folder_);
    // Set before the fork, because the game inherits the environment and passes it on to the
    // reporter it starts. The untrusted case clears the variable, in case the caller's environment
    // had it.
    if (c.trustCertificate)
      setenv(kTestCaFileVariable, server.GetCertificate().c_str(), 1);
    else
      unsetenv(kTestCaFileVariable);
    const std::string url =
        "https://" + std::string(c.host) + ":" + std::to_string(server.GetPort()) + "/crash";
    // The child is forked before Start, so no request is being served while the process is copied.
    // An early connection waits in the backlog of the socket that is already listening.
    const pid_t game = ForkGame(url, &WriteToAForbiddenPage);
    server.Start();
    const int status = WaitFor(game);
    unsetenv(kTestCaFileVariable);
    // Death by the original signal shows that the handler did not swallow the crash or turn it
    // into an ordinary exit.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    ExpectReporterEnded();

    const std::vector<std::string> dumps = DumpTexts();
    ASSERT_EQ(dumps.size(), 1u);
    ExpectDumpOf(dumps[0], "11 SIGSEGV");
    const auto requests = server.GetRequests();
    // When the certificate is refused the handshake never completes, so no HTTP request reaches
    // the handler. The dump on disk was checked above and stays in either case.
    if (!c.uploaded) {
      EXPECT_TRUE(requests.empty());
      continue;
    }
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].uri, "/crash");
    // Only the start is compared, since the part boundary follows the media type.
    EXPECT_EQ(requests[0].contentType.rfind("multipart/form-data", 0), 0u);
    for (const std::string& part : {std::string("user-1"), std::string(kSessionId), dumps[0]})
      EXPECT_NE(requests[0].body.find(part), std::string::npos) << part;
  }
}

// The upload gives up after its time-out, so the reporter still ends.
TEST_F(CrashReporterTest, ADumpServerThatHangsOrAnswersGarbageCostsTheReporterOnlyALogLine) {
  for (const bool answers : {false, true}) {
    SCOPED_TRACE(answers ? "answers garbage" : "never answers");
    std::filesystem::remove_all(Dumps());
    std::filesystem::create_directories(Dumps());
    // Connections queue on it; none is ever accepted unless it answers.
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    const pid_t game =
        ForkGame("https://localhost:" + std::to_string(listener.address().port()) + "/",
                 &WriteToAForbiddenPage);
    // Started after the fork, so the child is not copied while this thread runs. Without an answer
    // the kernel still completes the connection, and the client then waits for a handshake that
    // never comes. The poll has a limit so that join returns even if nobody connects.
    std::thread server([&] {
      if (!answers || !listener.poll(Poco::Timespan(30, 0), Poco::Net::Socket::SELECT_READ)) return;
      Poco::Net::StreamSocket connection = listener.acceptConnection();
      // Plain text where the client expects a TLS handshake, so the connection fails before any
      // HTTP is spoken.
      const std::string garbage = "HTTP/1.1 200 OK\r\n\r\nnot a TLS record";
      connection.sendBytes(garbage.data(), static_cast<int>(garbage.size()));
      connection.close();
    });
    const int status = WaitFor(game);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    ExpectReporterEnded();
    server.join();
    EXPECT_EQ(DumpTexts().size(), 1u);
  }
}

TEST_F(CrashReporterTest, OnlyACrashFilesADumpAndTheReporterEndsWithItsGame) {
  struct Case {
    const char* name;
    std::function<void()> game;
    int signal;  // 0: the game exits with 0
    const char* dumpSignal;
  } cases[] = {
      {"ends without a crash", [] {}, 0, nullptr},
      {"reports a fatal error", [] { ShowFatalError("Fatal"); }, SIGABRT, nullptr},
      {"throws past the guard",
       [] {
         // With a reporter running, RunGuarded lets this exception pass even though the flag is
         // false. It then meets the noexcept lambda in ForkGame, which calls std::terminate, and
         // the abort is filed as a crash.
         CrashReporterClient::GetInstance().RunGuarded([] { throw std::runtime_error("x"); },
                                                       false);
       },
       SIGABRT, "6 SIGABRT"},
      {"stops its start",
       [] {
         // A StartError is handled by the guard even with a reporter running: it returns false, so
         // the child skips exit code 3 and ends with 0 and no dump.
         if (CrashReporterClient::GetInstance().RunGuarded(
                 [] { throw core::StartError("mods folder /nowhere not found"); }, false))
           _exit(3);
       },
       0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Dumps());
    std::filesystem::create_directories(Dumps());
    // No test server stands behind this address; what counts is the folder and that the reporter
    // still exits with 0.
    const int status = WaitFor(ForkGame("https://localhost:1/", c.game));
    if (c.signal)
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    else
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ExpectReporterEnded();
    const std::vector<std::string> dumps = DumpTexts();
    if (!c.dumpSignal) {
      EXPECT_TRUE(dumps.empty());
      continue;
    }
    ASSERT_EQ(dumps.size(), 1u);
    ExpectDumpOf(dumps[0], c.dumpSignal);
  }
}

// Connects to the reporter's socket, retrying while it starts.
int ConnectTo(const std::string& name) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!ToSocketAddress(name, address, length)) return -1;
  // At most 500 tries with 10 ms between them, so about five seconds for the reporter to start
  // listening. Each try takes a new socket, because the state of one after a failed connect is
  // unspecified.
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST_F(CrashReporterTest, AForeignProcessOnTheSocketIsRefused) {
  // This process is the reporter's game; a child of it is a stranger.
  const std::string name = CrashReporterClient::MakePipeName();
  // The name is passed with a space at its end, while both connections below use it without one,
  // so the reporter must not count the space as part of the name.
  core::Process reporter(CrashReporterClient::ReporterPath(),
                         {"crash_reporter", name + " ", Dumps().string(), "https://localhost:1/",
                          "user-1", kSessionId});
  ASSERT_TRUE(reporter.IsRunning());
  // The stranger runs as the same user and knows the name, so only its being another process sets
  // it apart from the game.
  const pid_t stranger = fork();
  if (stranger == 0) {
    const int fd = ConnectTo(name);
    if (fd < 0) _exit(2);
    const char fake[] = "not a dump";
    (void)!write(fd, fake, sizeof fake - 1);
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    // Reading the end of the stream returns 0 and leaves errno alone, so an old value must be
    // cleared first. End of stream gives 0 and a reset ECONNRESET, both exit code 0; five seconds
    // of silence give EAGAIN and exit code 1.
    errno = 0;
    // Closed (or reset) by the reporter, rather than kept waiting.
    _exit(read(fd, &byte, 1) <= 0 && errno != EAGAIN ? 0 : 1);
  }
  const int strangerStatus = WaitFor(stranger);
  EXPECT_TRUE(WIFEXITED(strangerStatus) && WEXITSTATUS(strangerStatus) == 0) << strangerStatus;

  // The stranger has been waited for, so this is the later connection: the refusal must not have
  // ended the reporter or its listening.
  const int game = ConnectTo(name);
  ASSERT_GE(game, 0);
  const std::string dump = "the game's dump";
  ASSERT_EQ(write(game, dump.data(), dump.size()), static_cast<ssize_t>(dump.size()));
  close(game);
  reporter.Join();
  ASSERT_TRUE(reporter.GetWaitStatus());
  EXPECT_EQ(*reporter.GetWaitStatus(), 0);
  // Exactly one file with the game's text, so nothing the stranger sent was stored.
  EXPECT_EQ(DumpTexts(), std::vector<std::string>{dump});
}

}  // namespace
}  // namespace veldrin::crash_reporter::client
