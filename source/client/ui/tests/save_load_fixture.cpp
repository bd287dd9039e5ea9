#include "client/ui/tests/save_load_fixture.h"

#include <algorithm>
#include <fstream>

#include "client/core/tests/json_text.h"
#include "core/config.h"
#include "lib/rpc/core_reactor.h"
#include "om/components/mod_list.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"

namespace veldrin::client::testing {

// Keeps a reference to the caller's pointer, so each call uses the simulation it points to at that
// time. The "recreate" step of the first store is cleared so that tests start with no steps.
RecordingClient::RecordingClient(simulation::Simulation*& simulation) : simulation_(simulation) {
  RecreateStores();
  steps.clear();
}

RecordingClient::~RecordingClient() { kept_.clear(); }

rpc::ReactorDeferredPtr RecordingClient::CallServer(const std::string& route,
                                                    const json::Node& args) {
  steps.push_back("server " + route);
  if (serverOverride) {
    // An override that returns null lets the call go on to the simulation.
    if (rpc::ReactorDeferredPtr answer = serverOverride(route)) return answer;
  }
  return simulation_->GetCoreReactor()->Call(
      rpc::Function(nullptr, rpc::NextCallId(), route, args));
}

void RecordingClient::WriteScreenshot(const std::filesystem::path& file, int mode) {
  screenshotModes.push_back(mode);
  // Runs before the file is opened, so a hook can still change the folder.
  if (screenshotHook) screenshotHook(file);
  std::ofstream(file, std::ios::binary) << "png";
}

void RecordingClient::PrepareForLoad(const std::string& mainMod) {
  steps.push_back("prepare " + mainMod);
}

void RecordingClient::SetCurrentUiScreen(UiScreen screen, bool reload) {
  steps.push_back("screen " + std::to_string(screen) + (reload ? " reload" : ""));
}

void RecordingClient::RecreateStores() {
  steps.push_back("recreate");
  // The entities are released before the store that allocated them.
  kept_.clear();
  store_.reset();
  store_ = std::make_unique<dm::Store>(3, "tmp");
  om::RegisterObjectTypes(*store_);
}

void RecordingClient::InitializeGame(const std::string& mainMod) {
  steps.push_back("initialize " + mainMod);
}

void RecordingClient::RestoreClientState(ClientStateObjects& objects) {
  steps.push_back("restore");
  // The step is already recorded, and the ids of an earlier restore stay.
  if (failRestore) throw std::runtime_error("no mod list");
  restoredEntityIds.clear();
  for (const auto& [id, entity] : objects.entities) {
    restoredEntityIds.push_back(id);
    kept_.push_back(entity);
  }
  std::sort(restoredEntityIds.begin(), restoredEntityIds.end());
}

void RecordingClient::OnServerLoadProgress(const json::Node&) {}

void RecordingClient::FillAuthoringStore() {
  kept_.push_back(store_->AllocObject<om::Entity>());
  kept_.back()->AddComponent<om::ModList>();
  kept_.push_back(store_->AllocObject<om::Entity>());
}

void SaveLoadTest::SetUp() {
  SimulationTest::SetUp();
  StartSimulation();
  simulation_ = sim_.get();
  connection_ = Connect();
  Pass(connection_.get());
  client_ = std::make_unique<RecordingClient>(simulation_);
  client_->FillAuthoringStore();
  saves_ = std::make_unique<SaveGames>(*client_, core::Config::GetInstance());
  loader_ = std::make_unique<GameLoader>(*client_, core::Config::GetInstance());
}

void SaveLoadTest::TearDown() {
  loader_.reset();
  saves_.reset();
  client_.reset();
  connection_.reset();
  SimulationTest::TearDown();
}

std::filesystem::path SaveLoadTest::Saves() const {
  return core::Config::GetInstance().GetSaveDirectory();
}

std::string SaveLoadTest::Settle(const rpc::ReactorDeferredPtr& deferred) {
  // Passes the simulation for as long as the deferred is waiting.
  PassUntil([&] { return !core::DeferredBase::IsWaiting(deferred->GetState()); },
            connection_.get());
  return deferred->GetStateName();
}

std::string SaveLoadTest::ErrorOf(const rpc::ReactorDeferredPtr& deferred) {
  json::Node node;
  std::string error;
  json::Node::Parse(ReplyText(deferred), node, error);
  // A reply that is not an object, or has no "error", gives an empty string.
  return node.GetType() == json::JSON_NODE ? node.Get<std::string>("error", "") : "";
}

}  // namespace veldrin::client::testing
