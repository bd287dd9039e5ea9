#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "client/ui/save_folder_swap.h"
#include "lib/json/node.h"
#include "lib/rpc/reactor_deferred.h"
#include "lib/rpc/request.h"

namespace veldrin::core {
class Config;
}
namespace veldrin::dm {
class Store;
}

namespace veldrin::client {

// What saving needs of the rest of the client.
class SaveGameServices {
 public:
  // Sends a named call with its argument object to the server; never
  // empty. The client sends it through its core reactor to the server.
  virtual rpc::ReactorDeferredPtr CallServer(const std::string& route, const json::Node& args) = 0;
  // Finishes the pending render entities, renders the last frame again in
  // screenshot `mode` and writes it as a PNG; throws on failure.
  virtual void WriteScreenshot(const std::filesystem::path& file, int mode) = 0;
  // The authoring store, saved as the client state.
  virtual dm::Store& GetAuthoringStore() = 0;

 protected:
  ~SaveGameServices() = default;
};

// The save games in the save folder, one folder per save id holding
// "server_state.bin", "client_state.bin", "screenshot.png" and
// "metadata.json". A save is staged in "tmp_save" and moves over the old
// folder only once every file is written, so a failed save keeps the old one.
// Client thread only.
class SaveGames {
 public:
  static constexpr char kStagingFolder[] = "tmp_save";
  static constexpr int kSaveVersion = 12;
  // The server's limit for ids from outside.
  static constexpr size_t kMaxSaveIdLength = 128;

  // The save folder is the configuration's, asked at each use. Folders go
  // through `remove`.
  SaveGames(SaveGameServices& services, const core::Config& config,
            FolderRemover remove = RemoveFolder);
  ~SaveGames();
  SaveGames(const SaveGames&) = delete;
  SaveGames& operator=(const SaveGames&) = delete;

  rpc::ReactorDeferredPtr SaveGame(const std::string& saveId, const json::Node& metadata);
  // "veldrin:client:save_game": [0] save id, [1] metadata object (default {}),
  // stamped with the version before the save.
  rpc::ReactorDeferredPtr CallSaveGame(const rpc::Function& fn);
  // Save id to {"screenshot", "gameinfo"}, for every folder with readable
  // metadata, by name.
  json::Node GetSaveGames() const;
  rpc::ReactorDeferredPtr RenameSave(const std::string& saveId, const std::string& name);
  void DeleteSaveGame(const std::string& saveId);
  bool IsSaving() const { return clientSavePromise_ != nullptr; }

  // The folder of a save id, or empty when the id is no single plain name
  // the server takes (or names the staging folder).
  static std::filesystem::path GetSaveFolder(const core::Config& config, const std::string& saveId);
  // Why a save id names no save folder ("saveid is empty", too long,
  // reserved, not one plain name); empty when it names one.
  static std::string SaveIdProblem(const std::string& saveId);
  // The metadata the debug saves write.
  static json::Node MakeDebugMetadata(const std::string& name);

 private:
  // False with `error` when the store could not be written.
  bool SaveClientState(const std::filesystem::path& folder, std::string& error);
  void SaveScreenshot(const std::filesystem::path& folder, const std::string& file, int mode);
  // Writes the metadata and moves the staged save over the old one; false
  // with `error` when a step failed (the old save then stays).
  bool CommitSave(const std::filesystem::path& staging, const std::filesystem::path& folder,
                  const json::Node& metadata, std::string& error);
  void ClearSave();
  // A request whose id names no save, or that comes while a save is in
  // flight, is refused (logged as `refusal` + the id's problem, or as
  // `busyText`); null when it may go on.
  rpc::ReactorDeferredPtr Refuse(const std::string& saveId, const char* refusal,
                                 const char* busyText) const;

  SaveGameServices& services_;
  const core::Config& config_;
  const FolderRemover remove_;
  // What callbacks left on server deferreds hold: they do nothing once the
  // save games are gone.
  std::shared_ptr<SaveGames*> self_;
  rpc::ReactorDeferredPtr clientSavePromise_;
  rpc::ReactorDeferredPtr serverSaveDeferred_;
};

// Writes the metadata as formatted JSON through a temporary file; throws
// std::runtime_error when it cannot.
void WriteSaveMetadata(const std::filesystem::path& folder, const json::Node& metadata);

}  // namespace veldrin::client
