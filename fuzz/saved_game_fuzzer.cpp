// A whole saved game into the game's load, as a player's load of it runs on
// a running server. The input is the save folder: entries of one byte
// naming the file (of the four a save holds), four bytes of its length
// (little-endian, cut to what is left) and its bytes; a file named twice
// keeps its last bytes, one never named is missing. A load either resolves
// with a game whose root is object 1, or is rejected with a reason and a
// fresh game runs in its place; anything else is a fault.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/config.h"
#include "fuzz_simulation.h"
#include "fuzz_support.h"
#include "lib/rpc/reactor_deferred.h"
#include "om/components/terrain.h"
#include "om/entity.h"
#include "simulation/game_session.h"
#include "simulation/simulation.h"

namespace fs = std::filesystem;
namespace fuzz = veldrin::fuzz;

namespace {

const char* const kFiles[] = {"server_state.bin", "client_state.bin", "screenshot.png",
                              "metadata.json"};
constexpr const char* kSaveId = "fuzz";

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpProcess();
  fuzz::RunningSimulation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veldrin::simulation::Simulation& simulation = fuzz::RunningSimulation();
  WriteFolder(veldrin::core::Config::GetInstance().GetSaveDirectory() / kSaveId, data, size);

  int resolved = 0;
  int rejected = 0;
  std::string reason;
  const auto deferred = simulation.GetSession().RequestLoad(kSaveId, false);
  deferred->Done([&](const std::string&) { ++resolved; });
  deferred->Fail([&](const std::string& text) {
    ++rejected;
    reason = text;
  });
  simulation.GetSession().RunPendingLoad();

  if (resolved + rejected != 1) fuzz::Fault("a load did not end exactly once");
  // Rejected as {"error": reason}.
  if (rejected && reason.find("\"error\":\"\"") != std::string::npos)
    fuzz::Fault("a failed load gave no reason");
  const auto root = simulation.GetRootEntity();
  if (!root || root->GetObjectId() != 1) fuzz::Fault("no game with root 1 after a load");
  if (rejected && !root->GetComponent<veldrin::om::Terrain>())
    fuzz::Fault("the fresh game after a failed load has no terrain");
  return 0;
}
