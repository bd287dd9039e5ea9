/*
 * Checks the order in which exit-time destruction runs, first on a local ExitOrder with recorded
 * names, then on real singletons in a process that exits. Each singleton writes one letter to
 * standard error from its destructor, so the order of the letters is the order of destruction.
 */
#include "core/exit_order.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/singleton.h"

namespace veldrin::core {
namespace {

TEST(ExitOrder, RunsSlotsInReverseAndEachSlotNewestFirst) {
  ExitOrder order;
  std::vector<std::string> ran;
  const auto note = [&](const char* what) { return [&ran, what] { ran.push_back(what); }; };
  // Registered out of slot order on purpose, so only the slots can produce the expected sequence;
  // within kOther the newer entry runs first.
  order.Register(ExitSlot::kSystem, note("system"));
  order.Register(ExitSlot::kClient, note("client"));
  order.Register(ExitSlot::kOther, note("other 1"));
  order.Register(ExitSlot::kCrashReporterClient, note("crash reporter"));
  order.Register(ExitSlot::kLogFileSink, note("log file sink"));
  order.Register(ExitSlot::kOther, note("other 2"));
  order.Register(ExitSlot::kConfig, note("config"));
  order.Register(ExitSlot::kBindings, note("bindings"));
  order.Run();
  EXPECT_EQ(ran, (std::vector<std::string>{"other 2", "other 1", "crash reporter", "system",
                                           "config", "log file sink", "bindings", "client"}));
  ran.clear();
  order.Run();
  EXPECT_TRUE(ran.empty()) << "each destruction runs once";
}

// Singletons of the test's own in three slots, and one without a slot.
template <ExitSlot S, char Tag>
struct Tagged : Singleton<Tagged<S, Tag>> {
  static constexpr ExitSlot kExitSlot = S;
  ~Tagged() override {
    // Uses the raw write call, which needs no stream object that might already be gone during
    // exit.
    const char text[] = {Tag, ' '};
    (void)!write(STDERR_FILENO, text, sizeof text);
  }
};
struct Unslotted : Singleton<Unslotted> {
  ~Unslotted() override { (void)!write(STDERR_FILENO, "o ", 2); }
};

using Config = Tagged<ExitSlot::kConfig, 'c'>;
using Client = Tagged<ExitSlot::kClient, 'l'>;
using Analytics = Tagged<ExitSlot::kAnalyticsLogger, 'a'>;
using System = Tagged<ExitSlot::kSystem, 's'>;

[[noreturn]] void ExitNormally() {
  (void)!write(STDERR_FILENO, "exit: ", 6);
  std::exit(0);
}

void MakeAllAndExit() {
  Config::GetInstance();
  Unslotted::GetInstance();
  Client::GetInstance();
  Analytics::GetInstance();
  System::GetInstance();
  ExitNormally();
}

void MakeOneAndExit() {
  System::GetInstance();
  ExitNormally();
}

TEST(ExitOrder, SingletonsMadeInAnyOrderGoInTheirSlotsOrderAtExit) {
  // EXPECT_EXIT runs the function in a child process, so its singletons do not reach the other
  // tests. The $ rejects extra letters, and the one without a slot goes first.
  EXPECT_EXIT(MakeAllAndExit(), ::testing::ExitedWithCode(0), "exit: o a s c l $");
}

TEST(ExitOrder, ASingletonNeverRequestedIsNotMade) {
  EXPECT_EXIT(MakeOneAndExit(), ::testing::ExitedWithCode(0), "exit: s $");
}

}  // namespace
}  // namespace veldrin::core
