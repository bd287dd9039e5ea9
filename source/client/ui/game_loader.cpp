/*
 * Runs a load as a chain of steps spread over several frames. StartLoad checks the save folder,
 * asks the server to restart and replaces the client's stores; the server's answer then leads to
 * OnServerLoaded, which reads the client state, or to OnServerLoadFailed. Neither settles the
 * load: CompleteLoad does, and loadErrorText_ tells it whether to reject or resolve.
 * loadProgressDeferred_ is set for as long as a load is open and makes further loads be refused.
 * Callbacks reach the loader through a weak pointer, so they do nothing once it is destroyed.
 */
#include "client/ui/game_loader.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "client/ui/save_folder_swap.h"
#include "client/ui/save_games.h"
#include "core/assert.h"
#include "core/config.h"
#include "core/log.h"
#include "core/path_text.h"
#include "core/system_info.h"
#include "dm/store.h"
#include "lib/json/echo.h"
#include "om/components/data_store.h"
#include "om/entity.h"
#include "resources/read_stream.h"

namespace veldrin::client {
namespace {

namespace fs = std::filesystem;

constexpr char kFallbackMod[] = "brindlemoor";
constexpr char kAlreadyLoading[] = "ignoring load request when already loading";
constexpr char kClientStateFile[] = "client_state.bin";
// SortLoadedObject casts without a check on the strength of these numbers, so each must stay the
// type number that its class reports.
constexpr int kEntityType = 1001;
constexpr int kDataStoreType = 1004;
constexpr int kPoint3MapType = 9;

// On the way to the main menu the configured main mod is ignored.
std::string MainModFor(const core::Config& config, bool returnToMainMenu) {
  if (returnToMainMenu) return kFallbackMod;
  return config.Get<std::string>("game.main_mod", kFallbackMod);
}

// Each line clipped and the first ones only: the page may have written a
// name of megabytes.
void LogMetadataLines(const fs::path& folder) {
  constexpr int kMaxLines = 40;
  std::ifstream in;
  // A save without readable metadata is still loaded; only these log lines are left out.
  if (!res::OpenRegularFile(folder / "metadata.json", in)) return;
  std::istringstream lines(res::ReadStreamContents(in));
  int written = 0;
  int left = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    // Empty lines count neither as written nor as left: 45 lines with text give 40 in the log and
    // then "... (5 more lines)".
    if (written == kMaxLines) {
      ++left;
      continue;
    }
    LOG(client.core, 0) << json::Clipped(line);
    ++written;
  }
  if (left > 0) LOG(client.core, 0) << "... (" << left << " more lines)";
}

void SortLoadedObject(const std::shared_ptr<dm::Object>& object, ClientStateObjects& out) {
  switch (object->GetObjectType()) {
    case kEntityType:
      out.entities[object->GetObjectId()] = std::static_pointer_cast<om::Entity>(object);
      break;
    case kDataStoreType:
      out.datastores.push_back(std::static_pointer_cast<om::DataStore>(object));
      break;
    case kPoint3MapType:
      out.containers.push_back(object);
      break;
    default:
      break;
  }
}

}  // namespace

GameLoader::GameLoader(GameLoadServices& services, const core::Config& config)
    : services_(services), config_(config), self_(std::make_shared<GameLoader*>(this)) {}

GameLoader::~GameLoader() { self_.reset(); }

// Leaves pendingLoadDeferred_ alone: if this replaces a load recorded by CallLoadGame, that
// caller's deferred answers for the new one.
void GameLoader::RequestLoad(const std::string& saveId, bool returnToMainMenu) {
  pendingLoadSaveId_ = saveId;
  pendingLoadToTitle_ = returnToMainMenu;
  loadPending_ = true;
}

rpc::ReactorDeferredPtr GameLoader::CallLoadGame(const rpc::Function& fn) {
  auto deferred = std::make_shared<rpc::ReactorDeferred>("load progress");
  // IsLoading covers a load that has started, the pending deferred one that is recorded but waits
  // for the next frame.
  if (IsLoading() || pendingLoadDeferred_) {
    deferred->RejectWithMsg(kAlreadyLoading);
    return deferred;
  }
  // Without an argument the id is empty, which StartLoad takes as a restart to the title screen.
  RequestLoad(fn.args.Get<std::string>(0, ""), true);
  pendingLoadDeferred_ = deferred;
  return deferred;
}

void GameLoader::RunPendingLoad() {
  // Goes before the requested load. The failed load is still open at this point, so a load
  // requested in the same frame is refused by StartLoad.
  if (returnToTitlePending_) {
    returnToTitlePending_ = false;
    ReturnServerToTitle(std::exchange(returnToTitleError_, std::string()));
  }
  if (!loadPending_) return;
  loadPending_ = false;
  StartLoad(pendingLoadSaveId_, pendingLoadToTitle_, std::move(pendingLoadDeferred_));
  pendingLoadDeferred_.reset();
}

rpc::ReactorDeferredPtr GameLoader::LoadGame(const std::string& saveId, bool returnToMainMenu) {
  return StartLoad(saveId, returnToMainMenu, nullptr);
}

namespace {

// Why the folder of a save id holds no save to load, and where; empty when
// it does. What cannot be read is not said to be missing.
struct LoadRefusal {
  // The reply goes to whoever asked for the load, the line to the log, where it can also name
  // folders. StartLoad takes an empty reply as leave to go on.
  std::string reply;
  std::string line;
};
LoadRefusal SaveFolderProblem(const std::string& saveId, const fs::path& folder) {
  const std::string missing = "save " + saveId + " does not exist";
  if (folder.empty()) return {missing, missing};
  std::error_code error;
  // Symbolic links are not followed, so a link to a folder is refused like a plain file.
  const fs::file_status status = fs::symlink_status(folder, error);
  if (fs::is_directory(status)) return {};
  // A missing folder may set the error code too, so the type is tested as well; what remains are
  // failures such as denied access.
  if (error && status.type() != fs::file_type::not_found) {
    const std::string unreadable =
        "save " + saveId + " cannot be read: " + core::QuotePath(folder) + ": " + error.message();
    return {unreadable, unreadable};
  }
  // The staging folder sits beside the save folders and its name does not carry the id, so the log
  // line speaks of "a save" rather than of this one.
  const fs::path staging = folder.parent_path() / SaveGames::kStagingFolder;
  if (status.type() == fs::file_type::not_found && IsSaveFolder(staging)) {
    // Its first save may be on its way: a save moves in only once written.
    const std::string unfinished = "save " + saveId + " is not written yet";
    return {unfinished, unfinished + ": no folder " + core::QuotePath(folder) +
                            "; a save is still being written, or was left unfinished, in " +
                            core::QuotePath(staging)};
  }
  // Tells a path with nothing at it from one where something other than a folder stands, such as a
  // file.
  const std::string what = status.type() == fs::file_type::not_found ? ": " : ", no folder: ";
  return {missing, missing + what + core::QuotePath(folder)};
}

}  // namespace

// All refusals come before the first change of state, so a refused load leaves the running game as
// it was. A null `deferred` is replaced by a new one, and the caller gets a deferred in every
// case, rejected already if the load was refused.
rpc::ReactorDeferredPtr GameLoader::StartLoad(const std::string& saveId, bool returnToMainMenu,
                                              rpc::ReactorDeferredPtr deferred) {
  if (!deferred) deferred = std::make_shared<rpc::ReactorDeferred>("load progress");
  if (IsLoading()) {
    deferred->RejectWithMsg(kAlreadyLoading);
    return deferred;
  }
  fs::path folder;
  if (!saveId.empty()) {
    folder = SaveGames::GetSaveFolder(config_, saveId);
    const LoadRefusal refusal = SaveFolderProblem(saveId, folder);
    if (!refusal.reply.empty()) {
      LOG(client.core, 0) << "cannot load: " << refusal.line;
      deferred->RejectWithMsg(refusal.reply);
      return deferred;
    }
    LOG(client.core, 0) << "loading save \"" << saveId << "\":";
    LogMetadataLines(folder);
  }
  loadingBlocksInput_ = true;
  const std::string mainMod = MainModFor(config_, returnToMainMenu);
  services_.PrepareForLoad(mainMod);
  // An error left from before would make CompleteLoad reject this load.
  loadErrorText_.clear();
  loadProgressDeferred_ = deferred;

  ASSERT(!serverRestartDeferred_);
  json::Node args;
  args.Set<std::string>("saveid", saveId);
  args.Set<bool>("return_to_main_menu", returnToMainMenu);
  const rpc::ReactorDeferredPtr restart = services_.CallServer("veldrin:server:restart", args);
  serverRestartDeferred_ = restart;
  services_.SetCurrentUiScreen(kLoadingScreen, true);
  services_.RecreateStores();
  // Only an empty id with returnToMainMenu set leads to the title: "" with false, or a save id
  // with either value, leads to the game screen. CompleteLoad shows the screen chosen here.
  uiScreenAfterLoad_ = !saveId.empty() || !returnToMainMenu ? kGameScreen : kTitleScreen;

  // Listened to only now: a restart that has already settled must find the
  // new stores in place.
  const std::weak_ptr<GameLoader*> self = self_;
  restart->Progress([self](const json::Node& progress) {
    if (const auto loader = self.lock()) (*loader)->services_.OnServerLoadProgress(progress);
  });
  // The id and the mod are captured as copies, since the answer can come long after this call has
  // returned.
  restart->Done([self, saveId, mainMod](const json::Node&) {
    if (const auto loader = self.lock()) (*loader)->OnServerLoaded(saveId, mainMod);
  });
  restart->Fail([self](const json::Node& failure) {
    if (const auto loader = self.lock()) (*loader)->OnServerLoadFailed(failure);
  });
  ListenUntilSettled(restart);
  return deferred;
}

void GameLoader::ListenUntilSettled(const rpc::ReactorDeferredPtr& restart) {
  // Not the deferred itself: it would hold its own callback. A restart asked
  // by a callback of this one is not this one's to clear.
  const rpc::ReactorDeferred* const asked = restart.get();
  const std::weak_ptr<GameLoader*> self = self_;
  // StartLoad asserts that serverRestartDeferred_ is null, so a settled restart has to be cleared
  // whether it succeeded or failed.
  restart->Always([self, asked] {
    const auto loader = self.lock();
    if (loader && (*loader)->serverRestartDeferred_.get() == asked) {
      (*loader)->serverRestartDeferred_.reset();
    }
  });
}

void GameLoader::OnServerLoaded(const std::string& saveId, const std::string& mainMod) {
  // A restart without a save has no client state to read; the game is built anew from the main mod
  // instead.
  if (saveId.empty()) {
    LOG(client.core, 0) << "no save file specified.  server restart finished.";
    services_.InitializeGame(mainMod);
    return;
  }
  LOG(client.core, 0) << "server load save file finished.  loading client state.";
  std::string error;
  const fs::path folder = SaveGames::GetSaveFolder(config_, saveId);
  // The load stays open after a failure: the two members set below carry the error to
  // RunPendingLoad, and CompleteLoad holds back in the meantime.
  if (!LoadClientState(folder, error)) {
    LOG(client.core, 0) << "failed to load client state "
                        << core::QuotePath(folder / kClientStateFile) << ": " << error;
    // What was read of the client state goes with the stores.
    services_.RecreateStores();
    // At the next frame, not from within the server's answer.
    returnToTitleError_ = "failed to load client state: " + error;
    returnToTitlePending_ = true;
  }
}

void GameLoader::ReturnServerToTitle(const std::string& error) {
  // The server runs the save's world by now: it goes back to the title's
  // game as well, so both sides end on one world.
  LOG(client.core, 0) << "client state failed to load.  returning the server to the title screen.";
  json::Node args;
  args.Set<std::string>("saveid", "");
  args.Set<bool>("return_to_main_menu", true);
  // Takes over from returnToTitlePending_, which RunPendingLoad has just cleared, so that
  // CompleteLoad keeps waiting until the server answers.
  returningToTitle_ = true;
  const rpc::ReactorDeferredPtr restart = services_.CallServer("veldrin:server:restart", args);
  serverRestartDeferred_ = restart;
  const std::weak_ptr<GameLoader*> self = self_;
  // Used for both outcomes: even a successful restart ends the load with the client state's error,
  // and the restart's own failure text is dropped. The flag is lowered so that CompleteLoad can
  // then reject the load.
  const auto fail = [self, error] {
    if (const auto loader = self.lock()) {
      (*loader)->returningToTitle_ = false;
      (*loader)->FailLoad(error);
    }
  };
  restart->Done([fail](const json::Node&) { fail(); });
  restart->Fail([fail](const json::Node&) { fail(); });
  ListenUntilSettled(restart);
}

void GameLoader::OnServerLoadFailed(const json::Node& failure) {
  LOG(client.core, 0) << "server load save file failed.  returning to brindlemoor title screen.";
  const std::string text = failure.Get<std::string>("error", "");
  // CompleteLoad reads an empty text as success, so a failure without an "error" text passes on
  // its whole JSON.
  FailLoad(text.empty() ? failure.Write() : text);
}

// Does not settle the load: it puts the fallback game in place and leaves the text for
// CompleteLoad to reject with.
void GameLoader::FailLoad(const std::string& error) {
  services_.InitializeGame(kFallbackMod);
  loadErrorText_ = error;
}

bool GameLoader::LoadClientState(const fs::path& folder, std::string& error) {
  LOG(client.core, 0) << "starting loading... " << folder.string();
  const fs::path file = folder / kClientStateFile;
  std::error_code missing;
  if (!fs::is_regular_file(file, missing)) {
    error = "no client state in " + folder.string();
    return false;
  }
  dm::Store::ObjectMap loaded;
  if (!services_.GetAuthoringStore().Load(file.string(), error, loaded, {})) return false;
  LOG(client.core, 1) << "restoring datastores...";
  ClientStateObjects objects;
  for (const auto& [id, object] : loaded) SortLoadedObject(object, objects);
  // The root is the entity with object id 1; an object of another type under that id does not
  // count.
  if (!objects.entities.count(1)) {
    error = "the client state has no root entity";
    return false;
  }
  // Turns a failed restore into a return value, so that OnServerLoaded handles it like an
  // unreadable file. Only exceptions derived from std::exception are caught.
  try {
    services_.RestoreClientState(objects);
  } catch (const std::exception& failure) {
    error = failure.what();
    return false;
  }
  platform::LogMemoryStats("Finished Loading Client", 0);
  return true;
}

bool GameLoader::CompleteLoad() {
  if (!loadProgressDeferred_) return false;
  // The save's world is still the server's: the load is not over until the
  // way back to the title has failed it.
  if (returnToTitlePending_ || returningToTitle_) return false;
  // The members are cleared before the deferred settles, because its callbacks may ask for a new
  // load, which StartLoad would refuse while IsLoading is true.
  const rpc::ReactorDeferredPtr deferred = std::move(loadProgressDeferred_);
  loadProgressDeferred_.reset();
  const std::string error = std::move(loadErrorText_);
  loadErrorText_.clear();
  loadingBlocksInput_ = false;
  if (!error.empty()) {
    services_.SetCurrentUiScreen(kTitleScreen, true);
    deferred->RejectWithMsg(error);
    return false;
  }
  LOG(client.core, 0) << "SetCurrentUIScreen to restart";
  // The reload flag is true only for the title screen; the game screen is shown without one.
  services_.SetCurrentUiScreen(uiScreenAfterLoad_, uiScreenAfterLoad_ == kTitleScreen);
  json::Node done;
  done.Set<int>("progress", 100);
  deferred->Resolve(done);
  return true;
}

}  // namespace veldrin::client
