/*
 * Exercises the log from the text of one line up to the end of the process. Most tests open a
 * LogFile, write through LOG, Line or WriteRecord, and compare what the file kept. Levels, thread
 * name, indentation, console level and stream buffers are process or thread state, so a test that
 * changes one puts it back. The death tests run in a child process, because they need to end it
 * and then see what survived or how it exited.
 */
#include "core/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/path_text.h"
#include "core/tests/german_locale.h"
#include "core/tests/log_file.h"

namespace veldrin::log {
namespace {

using testing::LogFile;

// Sets a leaf's level for one test and puts the old one back.
class ScopedLevel {
 public:
  // The old level is copied in the initializer list, before the body overwrites it. Only a
  // reference to the category is held, so the category has to outlive this object.
  ScopedLevel(Category& category, uint32_t level) : category_(category), old_(category.level) {
    category.level = level;
  }
  // Runs on an early return from a failed ASSERT too, so the level does not leak into later tests.
  ~ScopedLevel() { category_.level = old_; }

 private:
  Category& category_;
  uint32_t old_;
};

TEST(Log, LineHasTimeStampThenPaddedColumns) {
  LogFile file;
  LOG(core.log, 0) << "hello " << 42;
  const auto lines = file.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The thread is padded to 6 characters, the level to 2 and the category to 32: the 25 blanks are
  // one from the separator and 24 that fill up the 8 characters of "core.log".
  const std::regex format(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} \|   main \|  0 \| {25}core\.log \| hello 42)");
  EXPECT_TRUE(std::regex_match(lines[0], format)) << lines[0];
}

TEST(Log, CategoryAdmitsUpToItsLevelAndSkipsWithoutEvaluating) {
  LogFile file;
  ScopedLevel level(categories.csg.region, 5);
  int evaluated = 0;
  auto part = [&evaluated](int level) {
    ++evaluated;
    return level;
  };
  // With the leaf at 5, the statements at 0, 1 and 5 pass and those at 7, 8 and 9 do not. The
  // counter then stands at 3 only if a refused statement never evaluates its operands.
  for (uint32_t statementLevel : {0u, 1u, 5u, 7u, 8u, 9u}) {
    LOG(csg.region, statementLevel) << "at " << part(statementLevel);
  }
  EXPECT_EQ(evaluated, 3);
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_NE(messages[2].find("|  5 | "), std::string::npos) << messages[2];
  EXPECT_NE(messages[2].find("csg.region | at 5"), std::string::npos) << messages[2];
}

TEST(Log, LevelZeroIsWrittenWhileTheLevelIsZero) {
  LogFile file;
  // A statement passes when its level is not above the leaf's, so zero does not switch a leaf off:
  // level 0 still gets through and 1 does not.
  ScopedLevel level(categories.dm.trace.buffered, 0);
  LOG(dm.trace.buffered, 0) << "always";
  LOG(dm.trace.buffered, 1) << "never";
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], " |   main |  0 |                dm.trace.buffered | always");
}

TEST(Log, LongValuesWidenTheirColumn) {
  LogFile file;
  ScopedLevel level(categories.simulation.spatial_cache_filler, 11);
  // Nine characters do not fit the thread column of 6, so the name is written whole and pushes the
  // rest along. The category has 31 characters and still gets one blank of padding.
  SetCurrentThreadName("analytics");
  LOG(simulation.spatial_cache_filler, 11) << "x";
  // Other tests in this process expect lines from this thread to say "main".
  SetCurrentThreadName("main");
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], " | analytics | 11 |  simulation.spatial_cache_filler | x");
}

TEST(Log, StreamStateIsFreshForEveryLine) {
  LogFile file;
  // std::hex must not survive into the next line, where 255 would then come out as "ff". Booleans
  // print as words without any manipulator.
  LOG(app, 0) << std::hex << 255 << " " << true << " " << 1.0 / 3;
  LOG(app, 0) << 255 << " " << false;
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("| ff true 0.333333"), std::string::npos) << messages[0];
  EXPECT_NE(messages[1].find("| 255 false"), std::string::npos) << messages[1];
}

// Lines of every length, one of them written while another is open, the
// record form between them: each comes out whole, with nothing of the line
// before it.
TEST(Log, EachLineIsWrittenWholeAndAlone) {
  LogFile file;
  const std::string longText(300, 'y');
  LOG(app, 0) << longText;
  LOG(app, 0) << "short " << 1;
  // Called while the outer line is already being built. The inner line is finished first, so it
  // comes before the outer one in the file, and neither may contain text of the other.
  auto inner = [] {
    LOG(app, 0) << "inner";
    return "outer";
  };
  LOG(app, 0) << inner() << " " << longText.substr(0, 20);
  WriteRecord(0, " | record");
  // Both values are wider than their columns: 1234 against 2 characters, and a category of 40
  // against 32.
  Line("a.category.name.of.forty.characters.long", 1234).Stream() << "wide";
  // With a null category the thread and level columns are still written, but the category and the
  // streamed text are not.
  Line(nullptr, 0).Stream() << "dropped";
  LOG(app, 0) << "";
  const std::string head = " |   main |  0 |                              app | ";
  const std::vector<std::string> expected = {
      head + longText,     head + "short 1",
      head + "inner",      head + "outer " + longText.substr(0, 20),
      " | record",         " |   main | 1234 | a.category.name.of.forty.characters.long | wide",
      " |   main |  0 | ", head,
  };
  // Comparing the whole list pins order, count and content at once, so a leftover from the
  // 300-character line would show in any shorter one.
  EXPECT_EQ(file.Messages(), expected);
}

// Numbers take the global locale of the moment the line is made.
TEST(Log, LinesFollowTheGlobalLocale) {
  LogFile file;
  LOG(app, 0) << 0.5;
  testing::GermanLocale german;
  // The locale is optional on the host; without it the remaining checks cannot be made.
  if (!german.Install()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  LOG(app, 0) << 0.5 << " " << 1234567;
  Line("app", 1234).Stream() << "level";
  // Restored before the last line, which shows that the number format goes back as well and is not
  // kept from an earlier line.
  german.Restore();
  LOG(app, 0) << 0.5;
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_NE(messages[0].find("app | 0.5"), std::string::npos) << messages[0];
  EXPECT_NE(messages[1].find("app | 0,5 1.234.567"), std::string::npos) << messages[1];
  // rfind with position 0 is a "starts with" test. The level column follows the locale too: 1234
  // becomes "1.234".
  EXPECT_EQ(messages[2].rfind(" |   main | 1.234 | ", 0), 0u) << messages[2];
  EXPECT_NE(messages[3].find("app | 0.5"), std::string::npos) << messages[3];
}

TEST(Log, MessagePartThatLogsItselfGetsItsOwnLine) {
  LogFile file;
  auto inner = [] {
    LOG(app, 0) << "inner";
    return "outer";
  };
  // The inner statement completes while the outer one waits for its operand, hence the order
  // expected below.
  LOG(app, 0) << inner();
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("app | inner"), std::string::npos);
  EXPECT_NE(messages[1].find("app | outer"), std::string::npos);
}

TEST(Log, InitTruncatesTheFile) {
  std::string path;
  {
    LogFile first;
    LOG(app, 0) << "first run";
    path = first.GetPath().string();
    // Appended through a separate stream, so the log has to clear bytes it did not write itself.
    std::ofstream(path, std::ios::app) << "left over\n";
    Init(path);
    LOG(app, 0) << "second run";
    // Read directly, without the Flush() that Lines() would do: the line has to be in the file
    // already.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("first run"), std::string::npos);
    EXPECT_EQ(text.str().find("left over"), std::string::npos);
    EXPECT_NE(text.str().find("second run"), std::string::npos);
  }
}

// A log file that stops taking lines (a full disk; here a file size limit,
// which cuts a line as a full disk does, and /dev/full) is said once on
// stderr, naming the file and the reason; once it takes lines again, the
// next starts on a line of its own.
TEST(Log, AFileThatTakesNoMoreLinesIsSaidOnStderr) {
  LogFile file;
  LOG(app, 0) << "before";
  // The size taken next must include the whole first line, since the limit below is counted from
  // it.
  log::Flush();
  const uintmax_t size = std::filesystem::file_size(file.GetPath());
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing past the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
  // lets the write fail with EFBIG instead.
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  ::testing::internal::CaptureStderr();
  rlimit cut = old;
  // Room for exactly 40 more bytes, so the long line is cut after its first 40. Only the soft
  // limit is lowered, which lets the test raise it again.
  cut.rlim_cur = size + 40;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cut), 0);
  LOG(app, 0) << "cut short " << std::string(200, 'x');
  LOG(app, 0) << "lost";
  ::setrlimit(RLIMIT_FSIZE, &old);
  LOG(app, 0) << "after";
  std::string said = ::testing::internal::GetCapturedStderr();
  std::signal(SIGXFSZ, oldSignal);
  // An exact match of everything captured: two lines failed, but the message may appear only once.
  EXPECT_EQ(said, "brindlemoor: cannot write the log file " + core::QuotePath(file.GetPath()) +
                      ": " + std::strerror(EFBIG) + "; its lines are lost until it can\n");
  const std::vector<std::string> lines = file.Lines();
  // "before", the 40-byte fragment and "after". "lost" left nothing, and the fragment was closed
  // with a newline before "after" was written.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("app | before"), std::string::npos);
  EXPECT_EQ(lines[1].size(), 40u);
  EXPECT_NE(lines[2].find("app | after"), std::string::npos);

  ::testing::internal::CaptureStderr();
  // Opening /dev/full works but each write fails with ENOSPC. The second failing file gets a
  // message of its own, again just one for two lines.
  Init("/dev/full");
  LOG(app, 0) << "one";
  LOG(app, 0) << "two";
  said = ::testing::internal::GetCapturedStderr();
  // Moves the log off /dev/full and back to the test's own file.
  Init(file.GetPath());
  EXPECT_EQ(said, "brindlemoor: cannot write the log file \"/dev/full\": " +
                      std::string(std::strerror(ENOSPC)) + "; its lines are lost until it can\n");
}

TEST(Log, ConsoleShowsOnlyLinesUpToItsLevel) {
  LogFile file;
  // High enough for all three lines to reach the file, so that the console level alone decides
  // what the console shows.
  ScopedLevel level(categories.app, 9);
  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  const uint32_t oldConsole = GetConsoleLevel();
  SetConsoleLevel(2);
  LOG(app, 2) << "two";
  LOG(app, 3) << "three";
  SetConsoleLevel(9);
  LOG(app, 9) << "nine";
  std::cout.flush();
  // The old buffer has to be back before `captured` is destroyed, or std::cout would be left
  // pointing at a dead one.
  std::cout.rdbuf(old);
  SetConsoleLevel(oldConsole);
  // Console lines have the same columns as the file's but no time stamp.
  EXPECT_EQ(captured.str(),
            " |   main |  2 |                              app | two\n"
            " |   main |  9 |                              app | nine\n");
  EXPECT_EQ(file.Messages().size(), 3u);
}

TEST(Log, ThreadsWithoutANameAreNamedByTheirId) {
  std::string name;
  // The name belongs to the thread, so a new one starts unnamed and gets "thread" followed by
  // digits.
  std::thread([&name] { name = GetCurrentThreadName(); }).join();
  EXPECT_EQ(name.rfind("thread", 0), 0u) << name;
  EXPECT_GT(name.size(), 6u);
  EXPECT_EQ(name.find_first_not_of("0123456789", 6), std::string::npos) << name;

  std::string renamed;
  std::thread([&renamed] {
    SetCurrentThreadName("client");
    renamed = GetCurrentThreadName();
  }).join();
  EXPECT_EQ(renamed, "client");
}

TEST(Log, IndentationGrowsByThreeAndStopsAt1020) {
  struct Step {
    int pushes;  // negative: pops
    size_t spaces;
  };
  // The rows build on each other. A pop at zero stays at zero. 341 pushes would make 1023 blanks
  // and are cut to 1020, but the depth still counts them: the first pop leads to 340 * 3 = 1020,
  // the next to 1017. The last row returns to zero, leaving no indentation for later tests.
  const Step steps[] = {{3, 9},      {-1, 6},    {-2, 0},    {-1, 0},
                        {341, 1020}, {-1, 1020}, {-1, 1017}, {-339, 0}};
  for (const Step& step : steps) {
    for (int i = 0; i < step.pushes; ++i) PushIndent();
    for (int i = 0; i < -step.pushes; ++i) PopIndent();
    const std::string text = GetIndentPrefix();
    EXPECT_EQ(text.size(), step.spaces) << "after " << step.pushes;
    EXPECT_EQ(text.find_first_not_of(' '), std::string::npos);
  }
}

TEST(Log, IndentationIsWrittenBeforeTheMessage) {
  LogFile file;
  {
    // Pops its indentation at the end of the block, so the line after it starts right behind the
    // separator again.
    ScopedIndent indent;
    LOG(app, 0) << "inside";
  }
  LOG(app, 0) << "outside";
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("app |    inside"), std::string::npos) << messages[0];
  EXPECT_NE(messages[1].find("app | outside"), std::string::npos) << messages[1];
}

TEST(Log, ShutdownWritesTheClosingLineAndKeepsWriting) {
  LogFile file;
  // Logs a closing line itself, so the file holds two lines, and the log goes on accepting more.
  Shutdown();
  LOG(app, 0) << "after";
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("core.log | logger shutting down"), std::string::npos);
}

TEST(Log, LevelNamesAreExact) {
  struct Case {
    const char* name;
    bool known;
    uint32_t level;
  };
  const Case cases[] = {{"always", true, 0}, {"error", true, 1}, {"warning", true, 3},
                        {"info", true, 5},   {"debug", true, 7}, {"detail", true, 8},
                        {"spam", true, 9},   {"Info", false, 0}, {"", false, 0}};
  for (const Case& c : cases) {
    // 77 matches none of the expected levels, so a known name that left the value unset would be
    // noticed.
    uint32_t level = 77;
    EXPECT_EQ(FindLevelByName(c.name, level), c.known) << c.name;
    if (c.known) {
      EXPECT_EQ(level, c.level) << c.name;
    }
  }
}

TEST(Log, LinesFromManyThreadsNeverInterleave) {
  LogFile file;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) LOG(app, 0) << std::string(100, 'x');
    });
  }
  for (auto& thread : threads) thread.join();
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 800u);
  for (const std::string& message : messages) {
    // The last 103 characters are the separator (3) and the message (100). Text of another thread
    // mixed into a line would break this or the count of 4 * 200 lines.
    ASSERT_EQ(message.substr(message.size() - 103), " | " + std::string(100, 'x'));
  }
}

// Writes `kConsoleLines` lines with standard output a file, ends the
// process by `end` without exit-time destruction, and returns the console
// lines the file kept.
constexpr int kConsoleLines = 300;

// Runs in two processes: the child points standard output at the file, logs and ends through
// `end`, then the parent reads what arrived. The predicate checks how the child ended.
template <typename Predicate>
std::vector<std::string> ConsoleKeptThrough(void (*end)(), Predicate predicate) {
  // In this style the child starts the test binary anew and runs this test up to the EXPECT_EXIT,
  // so it has to arrive at the same console path by itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One file per test: CTest runs the tests of this binary side by side.
  const std::string console = ::testing::TempDir() + "log_console_" +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                              ".txt";
  std::remove(console.c_str());
  EXPECT_EXIT(
      {
        LogFile file;
        std::fflush(stdout);
        const int fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        for (int i = 0; i < kConsoleLines; ++i) LOG(app, 0) << "console line " << i;
        end();
      },
      predicate, "");
  std::ifstream in(console);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // Counts only the lines logged here, as other output may share standard output.
    if (line.find("app | console line ") != std::string::npos) lines.push_back(line);
  }
  std::remove(console.c_str());
  return lines;
}

// An end without exit-time destruction ("veldrin:exit", a failed check)
// flushes first: standard output to a file or a pipe is buffered, and what
// the buffer held would be lost with the process.
TEST(LogDeathTest, AFlushKeepsTheConsolesTailThroughAnAbruptEnd) {
  // _exit skips the flushing of standard streams that exit does, so only the explicit Flush() can
  // save what is still buffered.
  const std::vector<std::string> lines = ConsoleKeptThrough(
      [] {
        Flush();
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0));
  // Has to be an ASSERT: back() on an empty list is undefined.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kConsoleLines));
  EXPECT_NE(lines.back().find("console line 299"), std::string::npos) << lines.back();
}

// A run killed by a time limit flushes nothing: each console line is
// written out as it is made.
TEST(LogDeathTest, AKilledProcessKeepsEveryConsoleLine) {
  // SIGKILL cannot be caught, so no code in the child gets a chance to flush.
  const std::vector<std::string> lines =
      ConsoleKeptThrough([] { ::raise(SIGKILL); }, ::testing::KilledBySignal(SIGKILL));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kConsoleLines));
  EXPECT_NE(lines.back().find("console line 299"), std::string::npos) << lines.back();
}

// Destroyed after the main thread's thread-locals, as exit runs those
// first: its lines find the thread's line state gone.
struct LogsAtExit {
  // Takes the paths for written lines, for records and, with the flag cleared, for discarded
  // lines, since each may touch state that is already gone.
  ~LogsAtExit() {
    LOG(app, 0) << "a line from a static destructor " << 42;
    WriteRecord(0, "a record from a static destructor");
    detail::writing.store(false);
    LOG(app, 0) << "a line while nothing is written " << 43;
  }
};

TEST(LogDeathTest, LinesFromAStaticDestructorAtExitAreDroppedAndTheProcessEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::exit runs static destructors, unlike the _exit used above. An exit code of 0 shows that
  // logging from one did not bring the process down.
  EXPECT_EXIT(
      {
        LogFile file;
        // The thread's line state and its discarding stream both exist.
        LOG(app, 0) << "a line before the end";
        detail::writing.store(false);
        LOG(app, 0) << "discarded";
        detail::writing.store(true);
        static LogsAtExit logsAtExit;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace veldrin::log
