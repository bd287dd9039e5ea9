// A headless client (a null browser, no renderer) against the running
// simulation over loopback: the replica matches the server's world object
// by object, follows its changes, and calls reach the server's routes.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chromium/browser/null_browser.h"
#include "client/client.h"
#include "client/clock.h"
#include "dm/store.h"
#include "lib/json/node.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/reactor_deferred.h"
#include "lib/rpc/request.h"
#include "om/components/clock.h"
#include "om/entity.h"
#include "resources/resource_manager.h"
#include "simulation/tests/simulation_fixture.h"

namespace veldrin::client {
namespace {

// JSON text with the members of every object sorted: the order of a
// component map is the hash table's, which differs between the sides.
std::string Canonical(const json::Node& node) {
  if (node.GetType() != json::JSON_NODE && node.GetType() != json::JSON_ARRAY) {
    json::Node leaf(json::JSON_ARRAY);
    leaf.AppendChild(node);
    return leaf.Write();
  }
  std::vector<std::string> parts;
  for (const json::Node& child : node) {
    parts.push_back((node.GetType() == json::JSON_NODE ? child.GetName() + "=" : "") +
                    Canonical(child));
  }
  if (node.GetType() == json::JSON_NODE) std::sort(parts.begin(), parts.end());
  std::string text = "(";
  for (const std::string& part : parts) text += part + ",";
  return text + ")";
}

std::string DebugJson(const dm::Object& object) {
  json::Node node;
  object.GetDebugJson(node);
  return Canonical(node);
}

class ClientReplicationTest : public simulation::testing::SimulationTest {
 protected:
  void SetUp() override {
    SimulationTest::SetUp();
    lua::testing::WriteModFile(root_, "veldrin", "client.lua", "return {}");
    res::ResourceManager::GetInstance().Reset();
  }

  // Server passes and client message steps until `done` holds.
  bool RunUntil(Client& client, const std::function<bool()>& done, int limit = 400) {
    for (int pass = 0; pass < limit; ++pass) {
      if (done()) return true;
      sim_->RunPass();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      client.ProcessMessages();
    }
    return done();
  }

  // Every object of the server's store, held by the replica with the same
  // type and state; the ids that differ, for the failure message.
  std::vector<std::string> Differences(const Client& client) const {
    std::vector<std::string> differences;
    const dm::Store& server = *sim_->GetStore();
    const dm::Store& replica = *client.GetStore();
    for (dm::ObjectId id : server.GetModifiedObjects(0)) {
      // Registered objects (record fields) are compared within their owners.
      const std::shared_ptr<dm::Object> original = server.FetchObject(id);
      if (!original) continue;
      const std::shared_ptr<dm::Object> copy = replica.FetchObject(id);
      if (!copy) {
        differences.push_back(std::to_string(id) + " missing");
      } else if (copy->GetObjectType() != original->GetObjectType() ||
                 DebugJson(*copy) != DebugJson(*original)) {
        differences.push_back(std::to_string(id) + ": " + DebugJson(*copy) + " against " +
                              DebugJson(*original));
      }
    }
    for (dm::ObjectId id : replica.GetModifiedObjects(0)) {
      if (replica.FetchObject(id) && !server.FetchObject(id)) {
        differences.push_back(std::to_string(id) + " left over");
      }
    }
    return differences;
  }
};

TEST_F(ClientReplicationTest, AHeadlessClientMirrorsTheRunningWorldObjectByObject) {
  StartSimulation();
  std::vector<std::shared_ptr<om::Entity>> entities;
  for (int i = 0; i < 5; ++i) entities.push_back(sim_->GetStore()->AllocObject<om::Entity>());
  const auto dataStore = sim_->CreateDatastore();

  Client client;
  client.Initialize(std::make_unique<chromium::NullBrowser>([] {}));
  client.SetUpForHost(port_);
  ASSERT_TRUE(RunUntil(client, [&] {
    return client.GetStore()->FetchObject(entities.back()->GetObjectId()) != nullptr &&
           sim_->GetNow() >= 200;
  }));
  // The running game: the objects, the root bound, the ticks on the clock.
  RunUntil(client, [&] { return Differences(client).empty(); });
  ASSERT_EQ(Differences(client), std::vector<std::string>{});
  ASSERT_NE(client.GetServerUpdates().GetRootEntity(), nullptr);
  EXPECT_EQ(client.GetServerUpdates().GetRootEntity()->GetObjectId(), 1);
  EXPECT_FALSE(client.GetServerUpdates().GetLoadState().initialUpdate);
  uint32_t time = 0;
  float alpha = 0;
  client.GetClock()->GetTime(time, alpha);
  // Within one step of the server, whose update goes out before its step.
  EXPECT_GE(time + 50, uint32_t(sim_->GetNow()));

  // Changes follow: an entity goes, another comes.
  const dm::ObjectId goneId = entities.front()->GetObjectId();
  entities.erase(entities.begin());
  sim_->DestroyEntity(sim_->GetScriptHost()->GetCallbackThread(), goneId);
  entities.push_back(sim_->GetStore()->AllocObject<om::Entity>());
  const dm::ObjectId newId = entities.back()->GetObjectId();
  ASSERT_TRUE(RunUntil(client, [&] {
    return !client.GetStore()->FetchObject(goneId) && client.GetStore()->FetchObject(newId);
  }));
  RunUntil(client, [&] { return Differences(client).empty(); });
  EXPECT_EQ(Differences(client), std::vector<std::string>{});

  // A call the client cannot answer itself goes to the server's routes.
  rpc::Function fn;
  fn.route = "veldrin:server:get_error_browser";
  const rpc::ReactorDeferredPtr call = client.GetCoreReactor()->Call(fn);
  std::optional<std::string> address;
  call->Done([&](const json::Node& node) { address = node.Get<std::string>("error_browser"); });
  ASSERT_TRUE(RunUntil(client, [&] { return address.has_value(); }));
  EXPECT_EQ(address->rfind("object://game/", 0), 0u) << *address;
}

}  // namespace
}  // namespace veldrin::client
