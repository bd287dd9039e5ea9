/*
 * Checks which traces a TraceBufferedList hands over when it fires, and in what order, as traces
 * die, arrive or throw along the way. The fixture adds named traces and joins the names it
 * receives into a string, so an expected order reads as "ADC". Tests control lifetime through the
 * shared pointers they keep. Many fire twice, because the second pass shows what state the first
 * one left behind.
 */
#include "dm/trace_buffered_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/tests/failed_checks.h"
#include "dm/tests/test_support.h"

namespace veldrin::dm {
namespace {

// Writes its name into the log when the list hands it over.
struct Named : TraceBuffered {
  explicit Named(std::string n) : name(std::move(n)) {}
  void SignalDestroyed() override {}
  void Flush() override {}
  bool SaveObjectState(SerializationType, Protocol::Value*) override { return false; }
  std::string name;
};

class TraceBufferedListTest : public ::testing::Test {
 protected:
  // The list does not keep the trace alive, so the caller must hold the result for as long as the
  // trace should fire.
  std::shared_ptr<Named> Add(const std::string& name) {
    auto trace = std::make_shared<Named>(name);
    list_.AddTrace(trace);
    return trace;
  }
  // Fires the list, running `during` for each trace it is handed.
  std::string Fire(std::function<void(Named&)> during = nullptr) {
    std::string order;
    list_.FireTraces([&](std::shared_ptr<TraceBuffered> t) {
      // The cast is valid because Add puts nothing but Named traces into the list.
      auto& named = static_cast<Named&>(*t);
      order += named.name;
      if (during) during(named);
    });
    return order;
  }
  TraceBufferedList list_;
};

TEST_F(TraceBufferedListTest, DeadEntriesAreReplacedByTheLastUnvisited) {
  struct Case {
    std::vector<std::string> names;
    std::string dead;
    std::string order;
  };
  // In the first case A fires, the dead B is replaced by D from the end, and C comes last, giving
  // "ADC".
  for (const Case& c : {Case{{"A", "B", "C", "D"}, "B", "ADC"}, Case{{"A", "B", "C"}, "A", "CB"},
                        Case{{}, "", ""}, Case{{"A", "B"}, "AB", ""}}) {
    TraceBufferedList fresh;
    // Each case starts from an empty list, since the fixture's list is shared across the loop.
    list_ = fresh;
    std::vector<std::shared_ptr<Named>> kept;
    for (const std::string& n : c.names) {
      if (c.dead.find(n) == std::string::npos) {
        kept.push_back(Add(n));
      } else {
        Add(n);  // dies at once
      }
    }
    // Asked before any firing, so dead entries must already not count: with A and B both gone the
    // list has to be empty.
    EXPECT_EQ(list_.IsEmpty(), kept.empty());
    EXPECT_EQ(Fire(), c.order);
    EXPECT_EQ(Fire(), c.order) << "the survivors keep the order of the first firing";
  }
}

// A quiet object traced again and again: its list never fires, and must
// not grow with the traces that died.
TEST_F(TraceBufferedListTest, AListThatNeverFiresDoesNotGrowWithDeadTraces) {
  const auto kept = Add("K");
  for (int i = 0; i < 10000; ++i) Add("x");
  MemoryProfile profile;
  list_.GetMemoryProfile(profile);
  const size_t bytes = profile["trace_buffered_list"].begin()->second;
  // Room for 64 weak pointers against 10001 traces added, so keeping every dead entry would break
  // the bound.
  EXPECT_LT(bytes, 8 + 64 * sizeof(std::weak_ptr<TraceBuffered>));
  EXPECT_EQ(Fire(), "K");
  // Added during a firing, the pending ones are swept alike.
  EXPECT_EQ(Fire([&](Named&) {
              for (int i = 0; i < 10000; ++i) Add("y");
            }),
            "K");
  list_.GetMemoryProfile(profile);
  EXPECT_LT(profile["trace_buffered_list"].begin()->second,
            8 + 64 * sizeof(std::weak_ptr<TraceBuffered>));
}

TEST_F(TraceBufferedListTest, TraceAddedDuringFiringWaitsForTheNext) {
  auto a = Add("A");
  auto b = Add("B");
  // Held outside the callback so that N is still alive for the second firing.
  std::shared_ptr<Named> late;
  EXPECT_EQ(Fire([&](Named& t) {
              if (t.name == "A") late = Add("N");
            }),
            "AB");
  EXPECT_EQ(Fire(), "ABN");
}

TEST_F(TraceBufferedListTest, TraceReleasedByAnEarlierCallbackIsSkipped) {
  auto a = Add("A");
  auto b = Add("B");
  auto c = Add("C");
  EXPECT_EQ(Fire([&](Named& t) {
              // Drops the last reference to B while A is being handled, before the list reaches B.
              if (t.name == "A") b.reset();
            }),
            "AC");
  EXPECT_EQ(Fire(), "AC");
}

TEST_F(TraceBufferedListTest, ThrowingCallbackLeavesTheListIdleAndWhole) {
  auto a = Add("A");
  auto b = Add("B");
  std::shared_ptr<Named> late;
  EXPECT_THROW(Fire([&](Named& t) {
                 late = Add("N");
                 // N is already pending when A throws and B has not been visited, yet the next
                 // firing must deliver all three.
                 if (t.name == "A") throw std::runtime_error("boom");
               }),
               std::runtime_error);
  EXPECT_EQ(Fire(), "ABN");
}

TEST_F(TraceBufferedListTest, FiringFromInsideItsOwnCallbackFails) {
  // Turns a failed check into an exception that EXPECT_THROW can catch.
  veldrin::testing::FailedChecks checks(veldrin::testing::FailedChecks::Then::Throw);
  auto a = Add("A");
  EXPECT_THROW(Fire([&](Named&) { Fire(); }), veldrin::testing::FailedCheck);
  // The failed nested call must not leave the list marked as firing.
  EXPECT_EQ(Fire(), "A");
}

}  // namespace
}  // namespace veldrin::dm
