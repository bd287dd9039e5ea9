// The client's memory rows and trace counts for the debugging calls.
#include "client/ui/client_stats.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/renderer/tests/renderer_fixture.h"
#include "dm/record_trace.h"
#include "game_engine/tests/recording_renderer.h"
#include "om/entity.h"

namespace veldrin::client {
namespace {

// The fixture supplies the entity factory, store, script host and render host that the tests below
// read their figures from.
class ClientStatsTest : public testing::RendererTest {};

// Reports a fixed figure for its device's memory.
class MeasuredRenderer : public game_engine::testing::RecordingRenderer {
 public:
  uint64_t GetMemoryUsage() override { return 123456; }
};

TEST_F(ClientStatsTest, MemoryRowsCountEveryPartAndEndWithTheirTotal) {
  std::vector<std::shared_ptr<om::Entity>> entities;
  for (int i = 0; i < 3; ++i) entities.push_back(MakeEntity());
  // Only the first of the three entities is rendered, yet the checks on render_entities below
  // still expect a row with one owner, because owners count the map and not its entries.
  Render(entities[0]);
  MeasuredRenderer renderer;
  MemoryStatsSources sources;
  sources.store = store_.get();
  sources.renderer = &renderer;
  sources.scriptHost = host_.get();
  sources.renderEntities = &renderHost_->GetMaps();
  sources.geometry = renderHost_->GetProcess().geometry;
  const json::Node rows = GetMemoryStats(sources);

  ASSERT_GT(rows.GetSize(), 2u);
  std::map<std::string, std::pair<double, double>> byName;
  // Starting at -1 lets a first row of zero bytes pass the ascending check.
  double bytes = 0, owners = 0, previous = -1;
  for (unsigned i = 0; i < rows.GetSize(); ++i) {
    const json::Node row = rows.Get<json::Node>(i);
    ASSERT_EQ(row.GetSize(), 3u) << row.Write();
    const std::string name = row.Get<std::string>(0u);
    const double rowBytes = row.Get<double>(1u), rowOwners = row.Get<double>(2u);
    byName[name] = {rowBytes, rowOwners};
    // The total stays out of both the sum and the order check, since it is what the other rows add
    // up to.
    if (name != "total") {
      EXPECT_GE(rowBytes, previous) << name;  // ascending by bytes
      previous = rowBytes;
      bytes += rowBytes;
      owners += rowOwners;
    }
  }
  EXPECT_EQ(rows.Get<json::Node>(rows.GetSize() - 1).Get<std::string>(0u), "total");
  // No tolerance is given: bytes and owners must both match the sums of the rows exactly.
  EXPECT_EQ(byName["total"], std::make_pair(bytes, owners));
  EXPECT_EQ(byName["Renderer"], std::make_pair(123456.0, 1.0));
  // One owner for the maps; one registered entry of 52 bytes at least.
  ASSERT_TRUE(byName.count("render_entities"));
  EXPECT_EQ(byName["render_entities"].second, 1.0);
  EXPECT_GE(byName["render_entities"].first, 52.0);

  // Without any source the client still answers its own total.
  const json::Node empty = GetMemoryStats({});
  ASSERT_GT(empty.GetSize(), 0u);
  EXPECT_EQ(empty.Get<json::Node>(empty.GetSize() - 1).Get<std::string>(0u), "total");
}

TEST_F(ClientStatsTest, TraceCountsAreByReasonOfTheLiveTraces) {
  const std::shared_ptr<om::Entity> entity = MakeEntity();
  std::vector<std::shared_ptr<dm::RecordTrace<dm::Record>>> traces;
  // The reason with a dot must come back as one whole key, not as a path into a nested object.
  for (const char* reason : {"stats a", "stats a", "stats.b"}) {
    traces.push_back(entity->TraceChanges(reason, 2));
  }
  EXPECT_EQ(GetTraceStats(store_.get()).Write(), R"({"stats a":2,"stats.b":1})");
  // The vector holds the handle that keeps each trace counted. Dropping the last one ends
  // "stats.b", and its key must vanish rather than stay at 0.
  traces.pop_back();
  EXPECT_EQ(GetTraceStats(store_.get()).Write(), R"({"stats a":2})");
  // A null store is a valid argument and gives an empty answer.
  EXPECT_EQ(GetTraceStats(nullptr).GetSize(), 0u);
}

}  // namespace
}  // namespace veldrin::client
