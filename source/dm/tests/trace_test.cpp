// A trace's reason as its log lines and the store's counts read it: a
// null one (what a script's nil becomes) is the empty text.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "dm/boxed.h"
#include "dm/boxed_trace_kind.h"
#include "dm/map.h"
#include "dm/map_trace_kind.h"
#include "dm/set.h"
#include "dm/set_trace_kind.h"
#include "dm/store.h"
#include "dm/tracer_buffered.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {
namespace {

constexpr int kBuffered = 2;

// Makes an object that the caller owns; the store is only handed a reference to it, so the
// returned pointer must be kept for as long as the object is needed. The id and store are set
// before registering.
template <typename T>
std::shared_ptr<T> Register(Store& store) {
  auto object = std::make_shared<T>();
  object->SetObjectMetadata(store.GetNextObjectId(), store);
  store.RegisterObject(*object);
  return object;
}

TEST(TraceReason, ANullReasonIsTheEmptyTextInEveryBufferedTracesLines) {
  using IntBox = Boxed<int, 5>;
  using TextMap = Map<std::string, int>;
  using TextSet = Set<std::string>;
  // Makes a buffered trace with a null reason, changes its object and
  // saves the trace's state: every step that writes a line at level 5+.
  struct Made {
    std::shared_ptr<void> object;  // kept for the count
    std::shared_ptr<Trace> trace;
  };
  const struct {
    const char* kind;
    std::function<Made(Store&)> make;
  } kCases[] = {
      {"boxed",
       [](Store& store) {
         auto box = Register<IntBox>(store);
         auto trace = box->TraceChanges(nullptr, kBuffered);
         box->Set(1);
         Protocol::Value value;
         // TraceChanges returns the kind's general trace type, so the cast is needed to reach
         // SaveObjectState. It succeeds because the category names the buffered tracer.
         std::dynamic_pointer_cast<TraceBuffered>(trace)->SaveObjectState(Replication, &value);
         return Made{box, trace};
       }},
      {"map",
       [](Store& store) {
         auto map = Register<TextMap>(store);
         auto trace = map->TraceChanges(nullptr, kBuffered);
         map->Add("a", 1);
         // Adding and then removing the key takes the trace through both of a map's kinds of
         // change.
         map->Remove("a");
         Protocol::Value value;
         std::dynamic_pointer_cast<TraceBuffered>(trace)->SaveObjectState(Replication, &value);
         return Made{map, trace};
       }},
      {"set",
       [](Store& store) {
         auto set = Register<TextSet>(store);
         auto trace = set->TraceChanges(nullptr, kBuffered);
         set->Insert("a");
         Protocol::Value value;
         std::dynamic_pointer_cast<TraceBuffered>(trace)->SaveObjectState(Replication, &value);
         return Made{set, trace};
       }},
  };
  veldrin::testing::LogFile file;
  // The levels are raised before any trace exists, because the creation line is among those
  // checked at the end.
  veldrin::testing::ScopedCategoryLevel boxed(log::categories.dm.trace.boxed, 9);
  veldrin::testing::ScopedCategoryLevel map(log::categories.dm.trace.map, 9);
  veldrin::testing::ScopedCategoryLevel set(log::categories.dm.trace.set, 9);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    // A new store for each case keeps the reasons of earlier cases out of the count, which must
    // come to exactly one.
    Store store(1, "trace reason");
    auto buffered = std::make_shared<TracerBuffered>("buf", store);
    store.AddTracer(buffered, kBuffered);
    // Holds the object and its trace through the checks below; the reasons are counted while both
    // are alive.
    const Made made = c.make(store);
    buffered->Flush();
    // EXPECT_STREQ tells a null pointer from an empty text, so this fails if the reason is passed
    // on as null.
    EXPECT_STREQ(made.trace->GetReason(), "");
    const auto counts = store.GetTraceReasons();
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_STREQ(counts.begin()->first, "");
  }
  // Proves that the lines were really written. With the levels too low the null reason would never
  // reach the log, and the checks above could pass without testing it.
  bool logged = false;
  for (const std::string& message : file.Messages()) {
    logged = logged || message.find("creating trace") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace veldrin::dm
