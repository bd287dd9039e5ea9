/*
 * Drives ClientSlots through subscription, change and teardown, and checks which callbacks run and
 * with what values. A subscription or registration ends with the core::Guard it returned, so the
 * tests hold guards in named variables and reset one to end it early. Callbacks append to vectors,
 * which lets a test compare the order and the number of calls.
 */
#include "client/core/client_slots.h"

#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "dm/store.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/tests/runtime_fixture.h"
#include "lib/rpc/reactor_deferred.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"

namespace veldrin::client {
namespace {

TEST(ClientSlots, ShowDebugShapesCatchesUpLateSubscribersOnly) {
  ClientSlots slots;
  std::vector<int> early, late;
  // No value has been set yet, so subscribing hands this callback nothing to catch up on.
  core::Guard earlyGuard =
      slots.OnShowDebugShapesChanged([&](const int& v) { early.push_back(v); });
  EXPECT_TRUE(early.empty());
  slots.SetShowDebugShapes(-1);
  core::Guard lateGuard = slots.OnShowDebugShapesChanged([&](const int& v) { late.push_back(v); });
  EXPECT_EQ(late, std::vector<int>{-1});
  slots.SetShowDebugShapes(42);
  EXPECT_EQ(early, (std::vector<int>{-1, 42}));
  EXPECT_EQ(late, (std::vector<int>{-1, 42}));

  // The teardown drops the subscriptions but keeps the value.
  slots.ClearSlots();
  // earlyGuard is still held, yet early stays at two values; the 0 is kept and handed to the next
  // subscriber.
  slots.SetShowDebugShapes(0);
  EXPECT_EQ(early.size(), 2u);
  std::vector<int> after;
  core::Guard afterGuard =
      slots.OnShowDebugShapesChanged([&](const int& v) { after.push_back(v); });
  EXPECT_EQ(after, std::vector<int>{0});
}

TEST(ClientSlots, ChangesMadeDuringATickTakeEffectAfterIt) {
  ClientSlots slots;
  std::vector<std::string> calls;
  std::optional<core::Guard> self, added;
  self = slots.OnServerTick([&](const int& now) {
    calls.push_back("self " + std::to_string(now));
    // Ends the subscription from inside its own callback, which still uses its captures below, so
    // the callback has to stay alive until it returns. The one added during tick 1 first hears
    // tick 2.
    self.reset();
    added =
        slots.OnServerTick([&](const int& t) { calls.push_back("added " + std::to_string(t)); });
  });
  slots.FireServerTick(1);
  slots.FireServerTick(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"self 1", "added 2"}));
}

TEST(ClientSlots, NodeEntitiesAreWeakAndForgottenWithTheirGuard) {
  dm::Store store(3, "tmp");
  om::RegisterObjectTypes(store);
  ClientSlots slots;
  std::shared_ptr<om::Entity> entity = store.AllocObject<om::Entity>();
  std::optional<core::Guard> guard = slots.RegisterNodeEntity(7, entity);
  EXPECT_EQ(slots.FindNodeEntity(7), entity);
  EXPECT_EQ(slots.FindNodeEntity(8), nullptr);
  guard.reset();
  EXPECT_EQ(slots.FindNodeEntity(7), nullptr);

  guard = slots.RegisterNodeEntity(7, entity);
  // The guard is still held, so the null below comes from the entity's end: a registration does
  // not keep its entity alive.
  entity.reset();
  EXPECT_EQ(slots.FindNodeEntity(7), nullptr);
  // A guard that outlives the slots finds nothing to erase.
  auto gone = std::make_unique<ClientSlots>();
  // Destroyed when the test returns, after the slots are gone.
  core::Guard late = gone->RegisterNodeEntity(9, std::weak_ptr<om::Entity>());
  gone.reset();
}

TEST(ClientSlots, PerfCountersReachOnlyARequestingDeferred) {
  lua::testing::LoadRuntimeOnce();
  lua::ScriptHost host("client");
  host.SetPerformanceCounter("frame", 2.5, "time");
  ClientSlots slots;
  slots.PushPerfCounters(&host);  // nobody asked: nothing to do
  auto deferred = std::make_shared<rpc::ReactorDeferred>("perf counters");
  std::vector<std::string> pushed;
  deferred->Progress([&](const json::Node& node) { pushed.push_back(node.Write()); });
  slots.SetPerfCountersDeferred(deferred);
  slots.PushPerfCounters(&host);
  ASSERT_EQ(pushed.size(), 1u);
  // The host's "frame" goes out as "lua:frame"; a search lets the push hold other counters too.
  EXPECT_NE(pushed[0].find("{\"name\":\"lua:frame\",\"value\":2.5,\"type\":\"time\"}"),
            std::string::npos)
      << pushed[0];
  slots.SetPerfCountersDeferred(nullptr);
  slots.PushPerfCounters(&host);
  EXPECT_EQ(pushed.size(), 1u);
}

}  // namespace
}  // namespace veldrin::client
