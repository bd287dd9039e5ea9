#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/ui/game_loader.h"
#include "client/ui/save_games.h"

namespace veldrin::simulation {
class Simulation;
}

namespace veldrin::fuzz {

// The rest of the client, as saving, loading and the save list ask it:
// server calls go to the running server's reactor, the authoring store is
// a real one with the object model's types, and a restored client state's
// entities are held as the client's map holds them. No screen: a save
// gets no screenshot.
class SaveClient final : public client::GameLoadServices, public client::SaveGameServices {
 public:
  explicit SaveClient(simulation::Simulation& simulation);
  ~SaveClient();
  SaveClient(const SaveClient&) = delete;
  SaveClient& operator=(const SaveClient&) = delete;

  rpc::ReactorDeferredPtr CallServer(const std::string& route, const json::Node& args) override;
  void WriteScreenshot(const std::filesystem::path&, int) override {}
  dm::Store& GetAuthoringStore() override { return *store_; }
  void PrepareForLoad(const std::string&) override {}
  void SetCurrentUiScreen(client::UiScreen, bool) override {}
  void RecreateStores() override;
  void InitializeGame(const std::string&) override { ++initialized; }
  void RestoreClientState(client::ClientStateObjects& objects) override;
  void OnServerLoadProgress(const json::Node&) override {}

  rpc::ReactorDeferredPtr lastServerAnswer;
  int initialized = 0;
  int restored = 0;

 private:
  simulation::Simulation& simulation_;
  std::unique_ptr<dm::Store> store_;
  std::vector<std::shared_ptr<om::Entity>> kept_;
};

}  // namespace veldrin::fuzz
