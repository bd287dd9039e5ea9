#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/ui/game_loader.h"
#include "client/ui/save_games.h"
#include "dm/store.h"
#include "om/entity.h"
#include "simulation/tests/simulation_fixture.h"

namespace veldrin::client::testing {

// The client's side of saving and loading, recorded: server calls go to
// the real simulation's reactor, the rest is the test's own.
class RecordingClient : public SaveGameServices, public GameLoadServices {
 public:
  explicit RecordingClient(simulation::Simulation*& simulation);
  ~RecordingClient();

  rpc::ReactorDeferredPtr CallServer(const std::string& route, const json::Node& args) override;
  void WriteScreenshot(const std::filesystem::path& file, int mode) override;
  dm::Store& GetAuthoringStore() override { return *store_; }
  void PrepareForLoad(const std::string& mainMod) override;
  void SetCurrentUiScreen(UiScreen screen, bool reload) override;
  void RecreateStores() override;
  void InitializeGame(const std::string& mainMod) override;
  void RestoreClientState(ClientStateObjects& objects) override;
  void OnServerLoadProgress(const json::Node& progress) override;

  // An authoring root with its mod list, and a second entity.
  void FillAuthoringStore();

  // Every step asked, in order ("screen 2 reload", "recreate", ...).
  std::vector<std::string> steps;
  std::vector<int32_t> restoredEntityIds;  // sorted
  std::vector<int> screenshotModes;
  // Set to answer the server call itself instead of the simulation.
  std::function<rpc::ReactorDeferredPtr(const std::string& route)> serverOverride;
  std::function<void(const std::filesystem::path&)> screenshotHook;
  bool failRestore = false;

 private:
  simulation::Simulation*& simulation_;
  std::unique_ptr<dm::Store> store_;
  // What holds the authoring entities alive, as the client's map does.
  std::vector<std::shared_ptr<om::Entity>> kept_;
};

// A running simulation with a connected client, and the client's parts.
class SaveLoadTest : public simulation::testing::SimulationTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path Saves() const;
  // Passes until the deferred settles; its state name then.
  std::string Settle(const rpc::ReactorDeferredPtr& deferred);
  static std::string ErrorOf(const rpc::ReactorDeferredPtr& deferred);

  simulation::Simulation* simulation_ = nullptr;
  std::unique_ptr<RecordingClient> client_;
  std::unique_ptr<SaveGames> saves_;
  std::unique_ptr<GameLoader> loader_;
  std::unique_ptr<simulation::testing::LoopbackClient> connection_;
};

}  // namespace veldrin::client::testing
