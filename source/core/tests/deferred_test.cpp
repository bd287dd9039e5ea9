/*
 * Drives Deferred through its states and checks which callbacks run, in what order, and which log
 * lines come out. The fixture turns the deferred category up to spam level and reads the written
 * log back, and a cursor separates the lines of the setup from those of the step under test. A
 * table covers the operations state by state. The later tests take what a table cannot hold:
 * listeners added during a firing, callbacks that throw, and callbacks that drop the last
 * reference while the call is still running.
 */
#include "core/deferred.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/category_level.h"
#include "core/tests/log_file.h"

namespace veldrin::core {
namespace {

using State = DeferredBase::State;
using IntDeferred = Deferred<int, std::string>;

class DeferredTest : public ::testing::Test {
 protected:
  // The deferred's lines since the last call, as "level text" without the
  // prefix.
  std::vector<std::string> NewLines(const DeferredBase& deferred) {
    std::vector<std::string> lines;
    const auto entries = log_.Entries();
    const std::string prefix = deferred.GetLogPrefix();
    for (size_t i = seen_; i < entries.size(); ++i) {
      // Lines of other categories are skipped, but lines of another deferred are kept and marked
      // "(other) ", so an unexpected one breaks an exact comparison instead of vanishing.
      if (entries[i].category != "deferred") continue;
      const std::string& message = entries[i].message;
      // A message shorter than the prefix simply compares unequal, so no length check is needed
      // before the substr below.
      const bool ours = message.compare(0, prefix.size(), prefix) == 0;
      // For example, a level 5 entry "[deferred 12 'x'] creating new deferred" becomes "5 creating
      // new deferred" when the prefix is that of deferred 12.
      lines.push_back(std::to_string(entries[i].level) + " " +
                      (ours ? message.substr(prefix.size()) : "(other) " + message));
    }
    // The cursor moves past the whole snapshot, skipped entries included, so no entry is returned
    // twice.
    seen_ = entries.size();
    return lines;
  }

  veldrin::testing::LogFile log_;
  // Declared after log_, so it is destroyed first, while the log file still exists.
  veldrin::testing::ScopedCategoryLevel level_{log::categories.deferred, log::kSpam};
  // Index into log_.Entries() of the first entry NewLines has not looked at yet.
  size_t seen_ = 0;
};

// Brings a fresh deferred into a state: progress 1, result 2, error "e".
void Enter(IntDeferred& deferred, State state) {
  // Initialized matches none of the three branches and leaves the deferred as constructed.
  if (state == State::InProgress) deferred.Notify(1);
  if (state == State::Resolved) deferred.Resolve(2);
  if (state == State::Rejected) deferred.Reject("e");
}

// The order gives the numbers shown in the failure traces, from Done as 0 to Reject as 6.
enum class Op { Done, Progress, Fail, Always, Notify, Resolve, Reject };

struct OperationCase {
  State state;
  Op op;
  // The exact lines the operation alone writes, in order, with the level in front; an empty list
  // demands silence.
  std::vector<std::string> lines;
  const char* firedWith;  // what a registered callback got at once; "" for nothing
  State after;
};

// The leading digit is the log level that NewLines puts before the text: 5 for ordinary steps, 1
// for calls refused because the deferred has already settled.
const char kBufferDone[] = "5 done called while waiting. buffering cb.";
const char kBufferProgress[] = "5 progress called while waiting. buffering cb.";
const char kBufferFail[] = "5 fail called while waiting. buffering cb.";
const char kBufferAlways[] = "5 always called while waiting. buffering cb.";
const char kAlwaysFires[] = "5 always called in non-wait state. firing cb.";
const char kNotifies[] = "5 notify called in wait state. firing all progress cbs.";
const char kResolves[] = "5 resolve called in wait state. firing all done cbs.";
const char kRejects[] = "5 reject called in wait state. firing all fail cbs.";

// Seven operations in four states give 28 rows. While waiting, callbacks are buffered, and only a
// progress callback added in InProgress also fires at once, with the last value. Once settled, a
// callback of the matching kind or an always callback fires at once, and the others are dropped
// without a line. Notify, Resolve and Reject on a settled deferred write a level 1 line and leave
// the state alone.
const OperationCase kOperationCases[] = {
    {State::Initialized, Op::Done, {kBufferDone}, "", State::Initialized},
    {State::InProgress, Op::Done, {kBufferDone}, "", State::InProgress},
    {State::Resolved, Op::Done, {"5 done called while resolved. firing cb."}, "2", State::Resolved},
    {State::Rejected, Op::Done, {}, "", State::Rejected},

    {State::Initialized, Op::Progress, {kBufferProgress}, "", State::Initialized},
    {State::InProgress,
     Op::Progress,
     {kBufferProgress, "5 notifying progress of last notify state"},
     "1",
     State::InProgress},
    {State::Resolved, Op::Progress, {}, "", State::Resolved},
    {State::Rejected, Op::Progress, {}, "", State::Rejected},

    {State::Initialized, Op::Fail, {kBufferFail}, "", State::Initialized},
    {State::InProgress, Op::Fail, {kBufferFail}, "", State::InProgress},
    {State::Resolved, Op::Fail, {}, "", State::Resolved},
    {State::Rejected, Op::Fail, {"5 fail called while rejected. firing cb."}, "e", State::Rejected},

    {State::Initialized, Op::Always, {kBufferAlways}, "", State::Initialized},
    {State::InProgress, Op::Always, {kBufferAlways}, "", State::InProgress},
    {State::Resolved, Op::Always, {kAlwaysFires}, "always", State::Resolved},
    {State::Rejected, Op::Always, {kAlwaysFires}, "always", State::Rejected},

    {State::Initialized, Op::Notify, {kNotifies}, "", State::InProgress},
    {State::InProgress, Op::Notify, {kNotifies}, "", State::InProgress},
    {State::Resolved, Op::Notify, {"1 notify called in non-wait state!"}, "", State::Resolved},
    {State::Rejected, Op::Notify, {"1 notify called in non-wait state!"}, "", State::Rejected},

    {State::Initialized, Op::Resolve, {kResolves}, "", State::Resolved},
    {State::InProgress, Op::Resolve, {kResolves}, "", State::Resolved},
    {State::Resolved, Op::Resolve, {"1 resolve called in non-wait state!"}, "", State::Resolved},
    {State::Rejected, Op::Resolve, {"1 resolve called in non-wait state!"}, "", State::Rejected},

    {State::Initialized, Op::Reject, {kRejects}, "", State::Rejected},
    {State::InProgress, Op::Reject, {kRejects}, "", State::Rejected},
    {State::Resolved, Op::Reject, {"1 reject called in non-wait state!"}, "", State::Resolved},
    {State::Rejected, Op::Reject, {"1 reject called in non-wait state!"}, "", State::Rejected},
};

TEST_F(DeferredTest, EachOperationInEachState) {
  for (const OperationCase& c : kOperationCases) {
    SCOPED_TRACE(std::string(DeferredBase::GetStateName(c.state)) + " op " +
                 std::to_string(static_cast<int>(c.op)));
    // A new deferred for each row, because a settled one cannot go back to waiting.
    IntDeferred deferred("table");
    Enter(deferred, c.state);
    // Throws away the lines written by the constructor and by Enter, so that the comparison below
    // sees the operation alone.
    NewLines(deferred);
    std::string fired;
    switch (c.op) {
      case Op::Done:
        deferred.Done([&](int v) { fired = std::to_string(v); });
        break;
      case Op::Progress:
        deferred.Progress([&](int v) { fired = std::to_string(v); });
        break;
      case Op::Fail:
        deferred.Fail([&](const std::string& e) { fired = e; });
        break;
      case Op::Always:
        deferred.Always([&] { fired = "always"; });
        break;
      // The last three cases register no callback, so fired stays empty and only the lines and the
      // state tell the rows apart.
      case Op::Notify:
        deferred.Notify(7);
        break;
      case Op::Resolve:
        deferred.Resolve(8);
        break;
      case Op::Reject:
        deferred.Reject("r");
        break;
    }
    EXPECT_EQ(NewLines(deferred), c.lines);
    EXPECT_EQ(fired, c.firedWith);
    EXPECT_EQ(deferred.GetState(), c.after);
  }
}

TEST_F(DeferredTest, SettlingAgainKeepsTheFirstOutcome) {
  IntDeferred resolved("r");
  resolved.Resolve(1);
  resolved.Resolve(2);
  resolved.Reject("late");
  std::vector<int> seen;
  // The deferred is already settled, so this runs at once. A single 1 shows that neither the
  // second Resolve nor the late Reject replaced the outcome.
  resolved.Done([&](int v) { seen.push_back(v); });
  EXPECT_EQ(seen, std::vector<int>{1});

  IntDeferred rejected("j");
  rejected.Reject("first");
  rejected.Reject("second");
  std::string error;
  rejected.Fail([&](const std::string& e) { error = e; });
  EXPECT_EQ(error, "first");
}

TEST_F(DeferredTest, PrefixCarriesIdAndQuotedName) {
  IntDeferred named("x");
  IntDeferred unnamed("");
  EXPECT_EQ(named.GetLogPrefix(), "[deferred " + std::to_string(named.GetId()) + " 'x'] ");
  // Without a name the quotes go too, but the space after the id stays.
  EXPECT_EQ(unnamed.GetLogPrefix(), "[deferred " + std::to_string(unnamed.GetId()) + " ] ");
  // Holds because the two are constructed back to back and no other thread is taking ids at the
  // time.
  EXPECT_EQ(unnamed.GetId(), named.GetId() + 1);
  // Construction already wrote with the new id.
  EXPECT_EQ(NewLines(named).front(), "5 creating new deferred");
}

// Lines stream the prefix without building it: what they write must be the
// prefix as GetLogPrefix spells it, whatever the name.
TEST_F(DeferredTest, WrittenLinesBeginWithThePrefix) {
  for (const char* name : {"x", "", "a 'b' c", "a name longer than any short string"}) {
    IntDeferred deferred(name);
    const auto entries = log_.Entries();
    ASSERT_FALSE(entries.empty());
    // The constructor has just written, so its line is the last entry in the log.
    EXPECT_EQ(entries.back().message, deferred.GetLogPrefix() + "creating new deferred") << name;
    seen_ = entries.size();
  }
}

TEST_F(DeferredTest, IdsAreUniqueAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  // Puts the category below the level 5 lines for this test, so that the 2000 constructions do not
  // each write one.
  veldrin::testing::ScopedCategoryLevel quiet(log::categories.deferred, 0);
  // Sized before the threads start and never resized, so each thread appends to its own inner list
  // without a lock.
  std::vector<std::vector<int32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(IntDeferred("").GetId());
    });
  }
  // The lists may be read only after every thread has been joined.
  for (auto& thread : threads) thread.join();
  std::set<int32_t> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  // The set drops duplicates, so 2000 entries mean that no id was handed out twice.
  ASSERT_EQ(all.size(), size_t(kThreads * kEach));
  // With 2000 distinct ids, a distance of 1999 between the smallest and the largest leaves no room
  // for a gap.
  EXPECT_EQ(*all.rbegin() - *all.begin(), kThreads * kEach - 1);
}

// Registers the callbacks in mixed order on purpose: the order among callbacks of one kind is
// kept, but always callbacks wait for the done or fail callbacks even when they were added first.
TEST_F(DeferredTest, AlwaysRunsAfterEveryDoneOrFail) {
  std::vector<std::string> order;
  IntDeferred resolved("r");
  resolved.Always([&] { order.push_back("always 1"); });
  resolved.Done([&](int) { order.push_back("done 1"); });
  resolved.Fail([&](const std::string&) { order.push_back("fail"); });
  resolved.Done([&](int) { order.push_back("done 2"); });
  resolved.Always([&] { order.push_back("always 2"); });
  resolved.Resolve(1);
  EXPECT_EQ(order, (std::vector<std::string>{"done 1", "done 2", "always 1", "always 2"}));

  // The callbacks of both halves write to the same vector, so the first half's entries must go
  // first.
  order.clear();
  IntDeferred rejected("j");
  rejected.Always([&] { order.push_back("always"); });
  rejected.Fail([&](const std::string& e) { order.push_back("fail 1 " + e); });
  rejected.Done([&](int) { order.push_back("done"); });
  rejected.Fail([&](const std::string& e) { order.push_back("fail 2 " + e); });
  rejected.Reject("e");
  EXPECT_EQ(order, (std::vector<std::string>{"fail 1 e", "fail 2 e", "always"}));
}

TEST_F(DeferredTest, LateProgressListenerSeesTheLatestValueFirst) {
  IntDeferred deferred("p");
  std::vector<int> early, late;
  deferred.Progress([&](int v) { early.push_back(v); });
  deferred.Notify(1);
  deferred.Notify(2);
  // The state is InProgress by now, so this listener gets the stored 2 at once and then 3 with the
  // others.
  deferred.Progress([&](int v) { late.push_back(v); });
  deferred.Notify(3);
  deferred.Resolve(4);
  // Refused, since the deferred has settled: 5 reaches neither list.
  deferred.Notify(5);
  // Dropped without being called. Had it run with the last value, late would also hold 300.
  deferred.Progress([&](int v) { late.push_back(v * 100); });
  EXPECT_EQ(early, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(late, (std::vector<int>{2, 3}));
}

TEST_F(DeferredTest, ProgressListenerAddedWhileNotifyingWaitsForTheNextValue) {
  IntDeferred deferred("p");
  std::vector<std::string> seen;
  // Enough listeners that adding one moves the array.
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop variable changes, and the deferred by
    // reference because listener 0 adds to it while it is notifying.
    deferred.Progress([&seen, &deferred, i](int v) {
      seen.push_back(std::to_string(i) + ":" + std::to_string(v));
      // The check on v keeps listener 0 from adding another listener on the second Notify.
      if (i == 0 && v == 1)
        deferred.Progress([&seen](int w) { seen.push_back("new:" + std::to_string(w)); });
    });
  }
  deferred.Notify(1);
  // Eight calls and no "new:1". The state becomes InProgress only after the callbacks of the first
  // Notify have returned, so the added listener is just buffered and not given the current value.
  EXPECT_EQ(seen.size(), 8u);
  seen.clear();
  deferred.Notify(2);
  // The eight listeners plus the new one, which comes last because it was appended last.
  EXPECT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen.back(), "new:2");
}

TEST_F(DeferredTest, ProgressListenerThatSettlesEndsTheNotification) {
  IntDeferred deferred("p");
  std::vector<int> seen;
  deferred.Progress([&](int v) {
    seen.push_back(v);
    // Settles from inside Notify. The done callback runs right here, nested in the notification,
    // and gets 3 * 10 = 30.
    deferred.Resolve(v * 10);
  });
  deferred.Progress([&](int v) { seen.push_back(-v); });
  int result = 0;
  deferred.Done([&](int v) { result = v; });
  deferred.Notify(3);
  // The second listener would have added -3, so Notify must notice the settling and stop.
  EXPECT_EQ(seen, std::vector<int>{3});
  EXPECT_EQ(result, 30);
  // Notify must not put the state back to InProgress when it returns from the listener that
  // settled.
  EXPECT_EQ(deferred.GetState(), State::Resolved);
}

TEST_F(DeferredTest, CallbackThatSettlesAgainOnlyGetsTheNonWaitLine) {
  IntDeferred deferred("d");
  // The state is already Resolved when the done callbacks run, so this Reject is refused and the
  // result stands.
  deferred.Done([&](int) { deferred.Reject("inside"); });
  deferred.Resolve(1);
  EXPECT_EQ(deferred.GetState(), State::Resolved);
  const auto lines = NewLines(deferred);
  // Searched for rather than compared as a whole, because the list also holds the lines of the
  // constructor, Done and Resolve.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "1 reject called in non-wait state!"),
            lines.end());
}

TEST_F(DeferredTest, ThrowingDoneCallbackStopsTheRestButTheDeferredStaysResolved) {
  // Outlives the block below, so anything the destructor called would still be recorded.
  std::vector<std::string> ran;
  {
    IntDeferred deferred("t");
    deferred.Done([&](int) { ran.push_back("done 1"); });
    deferred.Done([](int) { throw std::runtime_error("boom"); });
    deferred.Done([&](int) { ran.push_back("done 3"); });
    deferred.Always([&] { ran.push_back("always"); });
    NewLines(deferred);
    deferred.Resolve(1);
    // The two blanks after the 1 are right: NewLines adds one and the message itself begins with
    // the other.
    EXPECT_EQ(NewLines(deferred),
              (std::vector<std::string>{kResolves, "1  caught exception in Resolve: boom"}));
    EXPECT_EQ(deferred.GetState(), State::Resolved);
    // A throwing callback does not spoil the result: the stored 1 is handed out at once, as "late
    // 1".
    deferred.Done([&](int v) { ran.push_back("late " + std::to_string(v)); });
  }
  // Settled, so destruction calls nothing either.
  EXPECT_EQ(ran, (std::vector<std::string>{"done 1", "late 1"}));
}

TEST_F(DeferredTest, ThrowingProgressCallbackLeavesValueAndState) {
  IntDeferred deferred("t");
  deferred.Progress([](int v) {
    if (v == 1) throw std::runtime_error("bad progress");
  });
  NewLines(deferred);
  deferred.Notify(1);
  EXPECT_EQ(NewLines(deferred).back(), "1  caught exception in Notify: bad progress");
  // The exception left Notify before the change to InProgress, so the deferred still counts as
  // never notified.
  EXPECT_EQ(deferred.GetState(), State::Initialized);
  // The listener accepts 2, so this call completes and moves the state to InProgress. That is why
  // the listener added below receives 2 at once.
  deferred.Notify(2);
  int late = 0;
  deferred.Progress([&](int v) { late = v; });
  EXPECT_EQ(late, 2);
}

TEST_F(DeferredTest, ThrowingRejectAndAlwaysCallbacksAreCaught) {
  std::vector<std::string> ran;
  IntDeferred rejected("f");
  rejected.Fail([](const std::string&) { throw std::runtime_error("fail cb"); });
  // Never runs: an exception in a fail callback also ends the firing of the always callbacks.
  rejected.Always([&] { ran.push_back("skipped"); });
  NewLines(rejected);
  rejected.Reject("e");
  EXPECT_EQ(NewLines(rejected).back(), "1  caught exception in Reject: fail cb");
  EXPECT_EQ(rejected.GetState(), State::Rejected);

  IntDeferred always("a");
  always.Always([] { throw std::logic_error("always cb"); });
  always.Always([&] { ran.push_back("second always"); });
  NewLines(always);
  always.Resolve(1);
  // An exception from an always callback is logged as its bare text, without the "caught exception
  // in" lead that the other kinds get.
  EXPECT_EQ(NewLines(always).back(), "1 always cb");
  // Covers both halves: the always callback after a throwing fail callback, and the one after a
  // throwing always callback.
  EXPECT_TRUE(ran.empty());
}

TEST_F(DeferredTest, DestroyedWhileWaitingRejectsWithItsStoredFailure) {
  std::vector<std::string> ran;
  std::string prefix;
  {
    // The second argument is the failure the destructor rejects with if nothing has settled the
    // deferred by then.
    Deferred<int, std::string> deferred("w", "gone");
    prefix = deferred.GetLogPrefix();
    // InProgress still counts as waiting, so the destructor must reject from here too.
    deferred.Notify(1);
    deferred.Always([&] { ran.push_back("always"); });
    deferred.Fail([&](const std::string& e) { ran.push_back("fail " + e); });
    deferred.Done([&](int) { ran.push_back("done"); });
  }
  // The fail callback runs before the always callback although it was added later, and the done
  // callback is not called.
  EXPECT_EQ(ran, (std::vector<std::string>{"fail gone", "always"}));
  std::vector<std::string> lines;
  // NewLines needs a live deferred, so the prefix saved above picks out the lines instead; the id
  // in it belongs to this deferred alone.
  for (const auto& entry : log_.Entries())
    if (entry.message.compare(0, prefix.size(), prefix) == 0)
      lines.push_back(entry.message.substr(prefix.size()));
  // Stops the test before the index size() - 3 below could wrap around on a short list.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "creating new deferred");
  // Constructing with a stored failure writes the creation line twice under the same id.
  EXPECT_EQ(lines[1], "creating new deferred");
  EXPECT_EQ(lines[lines.size() - 3],
            "rejecting deferred being destroying in wait state (this is probably an error!)");
  EXPECT_EQ(lines[lines.size() - 2], "reject called in wait state. firing all fail cbs.");
  EXPECT_EQ(lines.back(), "deferred destroyed");
}

TEST_F(DeferredTest, SettlingReleasesTheCallbacksAndWhatTheyHold) {
  auto token = std::make_shared<int>(0);
  IntDeferred deferred("h");
  deferred.Done([token](int) {});
  deferred.Fail([token](const std::string&) {});
  deferred.Progress([token](int) {});
  deferred.Always([token] {});
  // One reference is the local token and four are the copies in the callbacks.
  EXPECT_EQ(token.use_count(), 5);
  deferred.Resolve(1);
  // Settling also frees the fail and progress callbacks, which never ran, although the deferred
  // itself is still alive.
  EXPECT_EQ(token.use_count(), 1);
}

TEST_F(DeferredTest, CallbackHoldingTheLastReferenceFreesTheDeferredAfterSettling) {
  auto deferred = std::make_shared<IntDeferred>("cycle");
  std::weak_ptr<IntDeferred> watch = deferred;
  // Taken before the move below empties the shared pointer; it is then the only way to reach the
  // deferred.
  IntDeferred* raw = deferred.get();
  // The deferred now owns the callback and the callback owns the deferred, so only settling can
  // break the cycle.
  raw->Always([keep = std::move(deferred)] {});
  ASSERT_FALSE(watch.expired());
  // Releasing the callbacks drops the last reference, so raw must not be used after this call.
  raw->Resolve(1);
  EXPECT_TRUE(watch.expired());
}

TEST_F(DeferredTest, AnAlwaysCallbackThatDropsTheLastReferenceLetsTheRestRun) {
  std::vector<std::string> ran;
  auto deferred = std::make_shared<IntDeferred>("dropped");
  std::weak_ptr<IntDeferred> watch = deferred;
  IntDeferred* raw = deferred.get();
  // Captures the shared pointer by reference, so the reset drops the only owner while Resolve is
  // still running.
  raw->Always([&] {
    deferred.reset();
    ran.push_back("first");
  });
  // Finding watch expired shows that the second callback runs after the deferred is gone, so
  // Resolve must work from callbacks it took out, not from the object's members.
  raw->Always([&] { ran.push_back(watch.expired() ? "second, freed" : "second"); });
  raw->Resolve(1);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second, freed"}));
  EXPECT_TRUE(watch.expired());
}

// The first callback of the kind that runs drops the last reference; the
// call goes on with what it took out, and the callback's argument stays
// valid after the drop (run under AddressSanitizer to see a stale read).
TEST_F(DeferredTest, ACallbackThatDropsTheLastReferenceEndsTheCallCleanly) {
  struct DropCase {
    Op op;
    std::vector<std::string> ran;
  };
  const DropCase cases[] = {
      {Op::Resolve, {"done 1 got 2", "done 2 got 2", "always"}},
      {Op::Reject, {"fail 1 got e", "fail 2 got e", "always"}},
      // Destruction rejects the deferred inside the first progress callback;
      // the second one never runs.
      {Op::Notify, {"fail 1 got gone", "fail 2 got gone", "always", "progress 1 got 1"}},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    std::vector<std::string> ran;
    // "gone" is the stored failure, which the fail callbacks receive only when destruction does
    // the rejecting.
    auto deferred = std::make_shared<IntDeferred>("dropped", std::string("gone"));
    std::weak_ptr<IntDeferred> watch = deferred;
    IntDeferred* raw = deferred.get();
    auto record = [&](const std::string& what, const std::string& value) {
      ran.push_back(what + " got " + value);
    };
    // The argument is taken by reference and read after the reset, so it must not live inside the
    // freed deferred; a copy would hide that.
    raw->Done([&](const int& v) {
      deferred.reset();
      record("done 1", std::to_string(v));
    });
    raw->Done([&](const int& v) { record("done 2", std::to_string(v)); });
    raw->Fail([&](const std::string& e) {
      // In the Notify case this runs inside the destructor that progress 1 set off. The shared
      // pointer is empty by then, so the second reset does nothing.
      deferred.reset();
      record("fail 1", e);
    });
    raw->Fail([&](const std::string& e) { record("fail 2", e); });
    raw->Progress([&](const int& v) {
      // The reset destroys a waiting deferred, so both fail callbacks and the always callback
      // finish before the next line records "progress 1 got 1".
      deferred.reset();
      record("progress 1", std::to_string(v));
    });
    raw->Progress([&](const int& v) { record("progress 2", std::to_string(v)); });
    raw->Always([&] { ran.push_back("always"); });
    if (c.op == Op::Resolve) raw->Resolve(2);
    if (c.op == Op::Reject) raw->Reject("e");
    if (c.op == Op::Notify) raw->Notify(1);
    EXPECT_EQ(ran, c.ran);
    EXPECT_TRUE(watch.expired());
  }
}

// A callback that frees the deferred and then throws: the caught line
// still names the deferred it came from.
TEST_F(DeferredTest, ACallbackThatFreesTheDeferredAndThrowsIsReportedUnderItsName) {
  const struct {
    Op op;  // Always: an always callback, reached by resolving
    const char* line;
  } cases[] = {
      {Op::Resolve, " caught exception in Resolve: freed"},
      {Op::Reject, " caught exception in Reject: freed"},
      {Op::Notify, " caught exception in Notify: freed"},
      {Op::Always, "freed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto deferred = std::make_shared<IntDeferred>("freed");
    // Saved now because the deferred no longer exists when the log line is compared.
    const std::string prefix = deferred->GetLogPrefix();
    IntDeferred* raw = deferred.get();
    // Frees first and throws second, so the exception is caught when the deferred is already gone.
    const auto freeAndThrow = [&] {
      deferred.reset();
      throw std::runtime_error("freed");
    };
    if (c.op == Op::Resolve) raw->Done([&](int) { freeAndThrow(); });
    if (c.op == Op::Reject) raw->Fail([&](const std::string&) { freeAndThrow(); });
    if (c.op == Op::Notify) raw->Progress([&](int) { freeAndThrow(); });
    if (c.op == Op::Always) raw->Always([&] { freeAndThrow(); });
    if (c.op == Op::Resolve || c.op == Op::Always) raw->Resolve(1);
    if (c.op == Op::Reject) raw->Reject("e");
    if (c.op == Op::Notify) raw->Notify(1);
    // Proves that the callback really ran; otherwise the checks below would look at some unrelated
    // line.
    ASSERT_EQ(deferred, nullptr);
    const auto entries = log_.Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().level, 1u);
    // The destructor writes its lines during the reset, before the throw, so the report of the
    // exception is the last entry.
    EXPECT_EQ(entries.back().message, prefix + c.line);
  }
}

// The done callbacks read the result where Resolve holds it; whoever asks
// during or after them, however the firing ends, gets the same text.
TEST_F(DeferredTest, TheResultReadsTheSameDuringAndAfterTheDoneCallbacks) {
  using TextDeferred = Deferred<std::string, std::string>;
  const std::string result(40, 'r');  // past the small-string size
  const struct {
    const char* name;
    const char* ending;  // how the last done callback leaves: "", "std", "other"
  } cases[] = {{"returns", ""}, {"throws", "std"}, {"throws a non-standard value", "other"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ending = c.ending;
    std::vector<std::string> seen;
    TextDeferred deferred("lent");
    deferred.Done([&](const std::string& v) {
      seen.push_back(v);
      // Added during the firing, when the state is already Resolved, so it runs at once and reads
      // the result while Resolve is still using it.
      deferred.Done([&](const std::string& inner) { seen.push_back("inner " + inner); });
    });
    deferred.Done([&](const std::string& v) {
      seen.push_back(v);
      if (ending == "std") throw std::runtime_error("std");
      if (ending == "other") throw 7;
    });
    // Runs only when both done callbacks return normally, and then asks for the result once more
    // from within the always stage.
    deferred.Always(
        [&] { deferred.Done([&](const std::string& v) { seen.push_back("always " + v); }); });
    if (ending == "other") {
      // Resolve handles the standard exception itself, but the thrown 7 passes through to the
      // caller.
      EXPECT_THROW(deferred.Resolve(result), int);
    } else {
      deferred.Resolve(result);
    }
    // Asked after Resolve has ended, by return or by exception: the result must be in place either
    // way.
    deferred.Done([&](const std::string& v) { seen.push_back("late " + v); });
    // The first callback adds the result and then, through its nested Done, the "inner" text; the
    // second adds the result again before it returns or throws.
    std::vector<std::string> expected = {result, "inner " + result, result};
    if (ending.empty()) expected.push_back("always " + result);
    expected.push_back("late " + result);
    EXPECT_EQ(seen, expected);
  }
}

}  // namespace
}  // namespace veldrin::core
