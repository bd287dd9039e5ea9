/*
 * Follows error records into a browser object, where each becomes a numbered entry in a set of
 * JSON boxes. One test saves the store to a file, loads it into a second store and compares the
 * entries. The other watches the set through a synchronous and a buffered trace and expects the
 * same texts from both, at different times. Each store needs its types registered before it
 * allocates or loads anything.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dm/boxed.h"
#include "dm/set_trace.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "om/error_browser_record.h"
#include "om/tests/om_test_support.h"

namespace veldrin::om {
namespace {

namespace fs = std::filesystem;

using JsonBox = dm::Boxed<json::Node, 1027>;

// The browser and the boxes of its entries are separate objects in the store, so a store that
// loads them needs an allocator for each.
void RegisterTypes(dm::Store& store) {
  store.RegisterAllocator<ErrorBrowser>();
  store.RegisterAllocator<JsonBox>();
}

// Gathers the texts in a sorted set, so the comparisons do not depend on the order in which the
// browser keeps its entries.
std::set<std::string> Texts(const ErrorBrowser& browser) {
  std::set<std::string> texts;
  for (const dm::SharedJsonBox& entry : browser.GetEntries()) texts.insert(entry->Get().Write());
  return texts;
}

TEST(ErrorBrowser, EntriesAreNumberedFromOneAndSurviveASave) {
  // The process id in the name keeps test runs at the same time from writing to one file.
  const fs::path file =
      fs::temp_directory_path() / ("om_error_browser_" + std::to_string(::getpid()) + ".bin");
  std::set<std::string> saved;
  dm::ObjectId id = 0;
  {
    dm::Store server(1, "game");
    RegisterTypes(server);
    auto browser = server.AllocObject<ErrorBrowser>();
    id = browser->GetObjectId();
    browser->AddEntry(ErrorBrowser::Record().GetNode());
    browser->AddEntry(ErrorBrowser::Record().SetSummary("bad").GetNode());
    saved = Texts(*browser);
    EXPECT_EQ(saved,
              (std::set<std::string>{"{\"category\":\"info\",\"id\":\"1\"}",
                                     "{\"category\":\"info\",\"summary\":\"bad\",\"id\":\"2\"}"}));

    json::Node debug;
    browser->GetDebugJson(debug);
    ASSERT_EQ(debug.GetSize(), 1u);
    EXPECT_EQ(debug.Get<json::Node>("entries").GetSize(), 2u);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix:
    // the debug view lists addresses, not the reports.
    EXPECT_EQ(debug.Get<json::Node>("entries").Get<std::string>(0).rfind("object://game/", 0), 0u);

    std::string error;
    ASSERT_TRUE(server.Save(file.string(), error)) << error;
  }
  dm::Store client(2, "game");
  RegisterTypes(client);
  dm::Store::ObjectMap objects;
  std::string error;
  ASSERT_TRUE(client.Load(file.string(), error, objects, nullptr)) << error;
  fs::remove(file);
  const auto browser = client.FetchObject<ErrorBrowser>(id);
  ASSERT_TRUE(browser);
  EXPECT_EQ(Texts(*browser), saved);
}

// Entries are data-model changes like any other: a synchronous trace sees
// each at once, a buffered one at its flush, both with the report inside.
TEST(ErrorBrowser, EntriesReachSynchronousAndBufferedTraces) {
  dm::Store server(1, "game");
  RegisterTypes(server);
  constexpr int kSync = 0, kBuffered = 6;
  // Both tracers go in before the traces are made, since each trace is requested by its tracer's
  // category number.
  server.AddTracer(std::make_shared<dm::TracerSync>("sync"), kSync);
  const auto buffered = std::make_shared<dm::TracerBuffered>("buffered", server);
  server.AddTracer(buffered, kBuffered);
  const auto browser = server.AllocObject<ErrorBrowser>();

  std::vector<std::string> sync, later;
  const auto trace = [&](int category, std::vector<std::string>& seen) {
    return testing::FieldOf<dm::Set<dm::SharedJsonBox>>(*browser, "entries")
        ->TraceChanges("test", category)
        ->OnAdded(
            [&seen](const dm::SharedJsonBox& entry) { seen.push_back(entry->Get().Write()); });
  };
  const auto syncTrace = trace(kSync, sync);
  const auto bufferedTrace = trace(kBuffered, later);
  browser->AddEntry(ErrorBrowser::Record().SetCategory(2).SetSummary("boom").GetNode());
  browser->AddEntry(ErrorBrowser::Record().SetLineNumber(3).GetNode());
  const std::vector<std::string> expected = {
      "{\"category\":\"severe\",\"summary\":\"boom\",\"id\":\"1\"}",
      "{\"category\":\"info\",\"line_number\":3,\"id\":\"2\"}"};
  EXPECT_EQ(sync, expected);
  // Both entries are in by now, yet the buffered trace has reported nothing; the flush then
  // delivers them in the order they were added.
  EXPECT_TRUE(later.empty());
  buffered->Flush();
  EXPECT_EQ(later, expected);
}

}  // namespace
}  // namespace veldrin::om
