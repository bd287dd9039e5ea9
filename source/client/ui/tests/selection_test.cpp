/*
 * Checks how selecting, destroying and restoring entities of the client's authoring store reaches
 * the page. An entity goes from AuthoringEntities into Selection, which calls a hook with its id
 * and queues an event in the HttpReactor when the selection really changes; Events() drains that
 * queue as plain texts. Destruction takes a slower road, through a buffered tracer that reports it
 * on Flush. The fixture therefore needs its stores recreated before the tracer and the entities
 * are attached to them.
 */
#include "client/ui/selection.h"

#include <gtest/gtest.h>

#include "client/core/authoring_entities.h"
#include "client/ui/tests/save_load_fixture.h"
#include "core/tests/category_level.h"
#include "dm/tracer_buffered.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/http_reactor.h"
#include "om/components/data_store.h"
#include "om/entity.h"
#include "resources/resource_manager.h"

namespace veldrin::client::testing {
namespace {

// The authoring store of the recording client with a buffered tracer on
// the category the selection traces in, the client's authoring entities
// over the server's Lua, and the page's events.
class AuthoringTest : public SaveLoadTest {
 protected:
  void SetUp() override {
    SaveLoadTest::SetUp();
    http_ = std::make_unique<rpc::HttpReactor>(core_, res::ResourceManager::GetInstance(),
                                               *connection_->GetStore());
    // The hook keeps the ids it is given, so a test can tell hook calls apart from queued events.
    selection_ = std::make_unique<Selection>(*http_, [this](int32_t id) { hooked_.push_back(id); });
    entities_ = std::make_unique<AuthoringEntities>(
        [this] { return simulation_->GetScriptHost()->GetCallbackThread(); },
        [this](const om::Entity& entity) {
          destroyedRenderEntities_.push_back(entity.GetObjectId());
        });
    // Recreating comes before the three steps below, since they bind to the store that Store()
    // returns at that moment.
    client_->RecreateStores();
    tracer_ = std::make_shared<dm::TracerBuffered>("client tmp render", Store());
    Store().AddTracer(tracer_, 2);
    tracer_->Start();
    entities_->Attach(Store());
  }
  void TearDown() override {
    // Selection holds a reference to *http_ and so goes before it; http_ was built over the
    // connection's store and goes before the base class tears down.
    entities_.reset();
    selection_.reset();
    tracer_.reset();
    http_.reset();
    SaveLoadTest::TearDown();
  }

  dm::Store& Store() { return client_->GetAuthoringStore(); }
  lua_State* L() { return simulation_->GetScriptHost()->GetCallbackThread(); }

  // The events queued since the last look, as "type data" texts.
  std::vector<std::string> Events() {
    const rpc::ReactorDeferredPtr answer = http_->GetEvents(rpc::Function());
    std::string text;
    // With events queued the callback runs inside Done, so text is filled by the time it is parsed
    // below.
    answer->Done(rpc::ReactorDeferred::DoneCb([&](const std::string& t) { text = t; }));
    // Left waiting when nothing was queued: replaced by the next look.
    std::vector<std::string> events;
    json::Node node;
    std::string error;
    // An empty list stands both for nothing queued and for text that does not parse.
    if (text.empty() || !json::Node::Parse(text, node, error)) return events;
    for (const json::Node& event : node) {
      events.push_back(event.Get<std::string>("type") + " " +
                       event.Get<json::Node>("data").Write());
    }
    return events;
  }

  rpc::CoreReactor core_;
  std::unique_ptr<rpc::HttpReactor> http_;
  std::unique_ptr<Selection> selection_;
  std::unique_ptr<AuthoringEntities> entities_;
  std::shared_ptr<dm::TracerBuffered> tracer_;
  std::vector<int32_t> hooked_;
  std::vector<int32_t> destroyedRenderEntities_;
};

TEST_F(AuthoringTest, SelectingTheSameEntityAgainRaisesNoEvent) {
  const auto a = entities_->CreateAuthoringEntity(nullptr, "");
  selection_->SelectEntity(a);
  selection_->SelectEntity(a);
  // Two selections give one event, yet the hook list below shows four calls: the hook runs on each
  // select, repeated or not, and gets 0 for null.
  EXPECT_EQ(Events(), std::vector<std::string>{"veldrin_selection_changed "
                                               R"({"selected_entity":"object://tmp/)" +
                                               std::to_string(a->GetObjectId()) + "\"}"});
  selection_->SelectEntity(nullptr);
  selection_->SelectEntity(nullptr);  // clearing an empty selection
  EXPECT_EQ(Events(), std::vector<std::string>{"veldrin_selection_changed {}"});
  EXPECT_EQ(hooked_, (std::vector<int32_t>{a->GetObjectId(), a->GetObjectId(), 0, 0}));
}

TEST_F(AuthoringTest, DestroyingTheSelectedEntityClearsTheSelectionWhenTracesFire) {
  auto a = entities_->CreateAuthoringEntity(nullptr, "");
  const int32_t id = a->GetObjectId();
  selection_->SelectEntity(a);
  Events();
  // The test's own reference is dropped first, so that it does not keep the entity alive past
  // DestroyAuthoringEntity.
  a.reset();
  entities_->DestroyAuthoringEntity(nullptr, id);
  // The render callback runs within the destroy call, while the selection hears of it through the
  // tracer, after Flush.
  EXPECT_EQ(destroyedRenderEntities_, std::vector<int32_t>{id});
  EXPECT_TRUE(entities_->GetEntities().empty());
  EXPECT_TRUE(Events().empty());  // buffered until the frame fires them
  tracer_->Flush();
  EXPECT_EQ(Events(), std::vector<std::string>{"veldrin_selection_changed {}"});
  EXPECT_EQ(selection_->GetSelectedEntity(), nullptr);

  entities_->DestroyAuthoringEntity(L(), id);  // no longer an authoring entity
  entities_->DestroyAuthoringEntity(L(), 1);   // the replica's root: not ours
  EXPECT_EQ(destroyedRenderEntities_.size(), 1u);
}

TEST_F(AuthoringTest, EntitiesOfTheTwoStoresWithOneIdAreDifferent) {
  const auto replicated = [] {
    return dm::Store::FindStore(2)->FetchObjectByAddress("object://game/1") != nullptr;
  };
  // The replica fills by replication, so the root must have arrived before it can be selected by
  // address.
  ASSERT_TRUE(PassUntil(replicated, connection_.get()));
  dm::Store& replica = *dm::Store::FindStore(2);
  // The replica gets a tracer in the same category as the authoring store, because one of its
  // entities is selected below.
  replica.AddTracer(std::make_shared<dm::TracerBuffered>("client render", replica), 2);
  auto mine = entities_->CreateAuthoringEntity(nullptr, "");  // id 1 of store 3
  ASSERT_EQ(mine->GetObjectId(), 1);
  selection_->SelectByAddress("object://game/1");
  selection_->SelectByAddress("object://tmp/1");
  selection_->SelectByAddress("object://tmp/999");  // names nothing: the selection stays
  // Both entities have id 1, so comparing ids alone would swallow the second event; the store has
  // to count as well.
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          R"(veldrin_selection_changed {"selected_entity":"object://game/1"})",
                          R"(veldrin_selection_changed {"selected_entity":"object://tmp/1"})"}));
  EXPECT_EQ(selection_->GetSelectedEntity(), mine);

  // A new game reuses the ids: after a teardown the entity with the old
  // id is a new selection.
  selection_->Clear();
  entities_->Detach();
  mine.reset();
  tracer_.reset();
  client_->RecreateStores();
  Store().AddTracer(std::make_shared<dm::TracerBuffered>("client tmp render", Store()), 2);
  entities_->Attach(Store());
  const auto reused = entities_->CreateAuthoringEntity(nullptr, "");
  ASSERT_EQ(reused->GetObjectId(), 1);
  selection_->SelectEntity(reused);
  // The queue was last drained before Clear, so this single event is the count for the whole
  // teardown and the new selection.
  EXPECT_EQ(Events().size(), 1u);
}

TEST_F(AuthoringTest, DatastoreControllersAreRestoredInThreePasses) {
  // The lost datastore is recognised by its log lines, so the category is opened up for this test.
  veldrin::testing::ScopedCategoryLevel level(log::categories.client.core, 7);
  const auto kept = entities_->CreateDatastore();
  auto gone = entities_->CreateDatastore();
  EXPECT_EQ(kept->GetObjectType(), 1004);
  entities_->AddPendingDatastore(kept->GetObjectId(), kept);
  entities_->AddPendingDatastore(gone->GetObjectId(), gone);
  const int32_t goneId = gone->GetObjectId();
  // The pending list must not own its datastores: once this reference goes, the entry can no
  // longer be restored.
  gone.reset();
  entities_->RestoreDatastoreControllers();
  EXPECT_EQ(entities_->GetPendingDatastoreCount(), 0u);
  const std::vector<std::string> lost =
      LogTextsWith("datastore id:" + std::to_string(goneId) + " did not surive the journey");
  // One line for each of the three passes. The pending count is 0 all the same, so a lost
  // datastore does not stay queued.
  EXPECT_EQ(lost.size(), 3u);
}

}  // namespace
}  // namespace veldrin::client::testing
