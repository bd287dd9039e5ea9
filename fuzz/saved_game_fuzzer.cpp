// A whole saved game into the game's load, as a player's load of it runs:
// the client's loader asks the running server to restart on the save, the
// server loads its state, then the client reads the save's client state
// into a new authoring store. The client's list of saves then reads the
// save's metadata, and a rename rewrites it.
// The input is the save folder: entries of one byte naming the file (of
// the four a save holds), four bytes of its length (little-endian, cut to
// what is left) and its bytes; a file named twice keeps its last bytes,
// one never named is missing.
// A load either resolves with a game whose root is object 1 on both sides,
// or is rejected with a reason and a fresh game runs in its place; a save
// whose metadata is listed stays listed, with its new name, after a rename;
// anything else is a fault.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "client/ui/game_loader.h"
#include "client/ui/save_games.h"
#include "core/config.h"
#include "fuzz_client.h"
#include "fuzz_simulation.h"
#include "fuzz_support.h"
#include "lib/rpc/reactor_deferred.h"
#include "om/components/terrain.h"
#include "om/entity.h"
#include "simulation/game_session.h"
#include "simulation/simulation.h"

namespace fs = std::filesystem;
namespace fuzz = veldrin::fuzz;
namespace client = veldrin::client;
namespace json = veldrin::json;
namespace rpc = veldrin::rpc;

namespace {

const char* const kFiles[] = {"server_state.bin", "client_state.bin", "screenshot.png",
                              "metadata.json"};
constexpr const char* kSaveId = "fuzz";
constexpr const char* kNewName = "renamed";
constexpr const char* kClientPrefix = "failed to load client state: ";

void WriteFolder(const fs::path& folder, const uint8_t* data, size_t size) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  size_t at = 0;
  while (at + 5 <= size) {
    const char* name = kFiles[data[at] % 4];
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= uint32_t(data[at + 1 + i]) << (8 * i);
    at += 5;
    const size_t taken = std::min<size_t>(length, size - at);
    fuzz::WriteFile(folder / name, std::string(reinterpret_cast<const char*>(data + at), taken));
    at += taken;
  }
}

// How a deferred settled: each count is 0 or 1 when it settled once.
struct Outcome {
  void Watch(const rpc::ReactorDeferredPtr& deferred) {
    deferred->Done([this](const std::string&) { ++resolved; });
    deferred->Fail([this](const std::string& text) {
      ++rejected;
      reason = text;
    });
  }
  bool Once() const { return resolved + rejected == 1; }
  int resolved = 0;
  int rejected = 0;
  std::string reason;
};

// Rejected as {"error": reason}; the client's reasons follow its prefix.
bool HasReason(const std::string& failure) {
  json::Node node;
  std::string error;
  if (!json::Node::Parse(failure, node, error) || node.GetType() != json::JSON_NODE) return false;
  const std::string text = node.Get<std::string>("error", "");
  return !text.empty() && text != kClientPrefix;
}

void CheckLoad(veldrin::simulation::Simulation& simulation, const fuzz::SaveClient& game,
               const Outcome& server, const Outcome& load) {
  if (!server.Once()) fuzz::Fault("a server load did not end exactly once");
  if (!load.Once()) fuzz::Fault("a client load did not end exactly once");
  for (const Outcome* outcome : {&server, &load}) {
    if (outcome->rejected && !HasReason(outcome->reason))
      fuzz::Fault("a failed load gave no reason");
  }
  const auto root = simulation.GetRootEntity();
  if (!root || root->GetObjectId() != 1) fuzz::Fault("no game with root 1 after a load");
  if (server.rejected && !root->GetComponent<veldrin::om::Terrain>())
    fuzz::Fault("the fresh game after a failed load has no terrain");
  if (server.rejected && (load.resolved || game.restored))
    fuzz::Fault("the client loaded a save the server refused");
  if (load.resolved != game.restored)
    fuzz::Fault("a client load settled apart from its client state");
  if (load.rejected != game.initialized) fuzz::Fault("a failed load started no fresh game");
}

// The save's metadata as the list gives it; false when it is not listed.
bool Listed(const client::SaveGames& saves, json::Node& info) {
  const json::Node list = saves.GetSaveGames();
  const json::Node* save = list.FindMember(kSaveId);
  const json::Node* found = save ? save->FindMember("gameinfo") : nullptr;
  if (found) info = *found;
  return found != nullptr;
}

void CheckRename(client::SaveGames& saves) {
  json::Node info;
  const bool listed = Listed(saves, info);
  const std::string state = saves.RenameSave(kSaveId, kNewName)->GetStateName();
  if (!listed) {
    if (state != "rejected") fuzz::Fault("a save without readable metadata was renamed");
    return;
  }
  if (state != "resolved") fuzz::Fault("a listed save could not be renamed: " + state);
  if (!Listed(saves, info)) fuzz::Fault("a renamed save is no longer listed");
  if (info.Get<std::string>("name", "") != kNewName) fuzz::Fault("a renamed save kept its name");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpProcess();
  fuzz::RunningSimulation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veldrin::simulation::Simulation& simulation = fuzz::RunningSimulation();
  WriteFolder(veldrin::core::Config::GetInstance().GetSaveDirectory() / kSaveId, data, size);

  fuzz::SaveClient game(simulation);
  {
    client::GameLoader loader(game, veldrin::core::Config::GetInstance());
    Outcome load;
    Outcome server;
    load.Watch(loader.LoadGame(kSaveId, false));
    if (!game.lastServerAnswer) fuzz::Fault("a load did not ask the server");
    server.Watch(game.lastServerAnswer);
    simulation.GetSession().RunPendingLoad();
    loader.CompleteLoad();
    if (loader.IsLoading()) {
      // A client state that failed sends the server back to the title at
      // the client's next frame; the load ends with that.
      loader.RunPendingLoad();
      simulation.GetSession().RunPendingLoad();
      loader.CompleteLoad();
    }
    CheckLoad(simulation, game, server, load);
  }
  client::SaveGames saves(game, veldrin::core::Config::GetInstance());
  CheckRename(saves);
  return 0;
}
