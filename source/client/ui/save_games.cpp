/*
 * Keeps save games as folders below the configured save directory. A save is put together in the
 * staging folder in two halves: SaveGame writes the client's files at once and asks the server to
 * save under the staging id, then the server's answer runs CommitSave, which adds the metadata and
 * moves the folder to its final name. The two deferred members stay set while that answer is
 * awaited, and Refuse turns down further saves and renames until ClearSave resets them. Listing,
 * renaming and deleting work directly on the finished folders.
 */
#include "client/ui/save_games.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "client/ui/save_folder_swap.h"
#include "core/assert.h"
#include "core/atomic_file.h"
#include "core/config.h"
#include "core/log.h"
#include "core/path_names.h"
#include "core/path_text.h"
#include "core/version.h"
#include "dm/store.h"
#include "resources/read_stream.h"

namespace veldrin::client {
namespace {

namespace fs = std::filesystem;

constexpr char kMetadataFile[] = "metadata.json";
constexpr char kNoSaveId[] = "brindlemoor:no_saveid";
constexpr char kSaveInProgress[] = "brindlemoor:save_in_progress";

rpc::ReactorDeferredPtr Rejected(const char* name, const std::string& message) {
  auto deferred = std::make_shared<rpc::ReactorDeferred>(name);
  deferred->RejectWithMsg(message);
  return deferred;
}

// The metadata file as an object; false with `error` when it cannot be
// opened (`missing`) or holds no object.
bool ReadMetadata(const fs::path& folder, json::Node& out, bool& missing, std::string& error) {
  std::ifstream in;
  missing = !res::OpenRegularFile(folder / kMetadataFile, in);
  if (missing) return false;
  json::Node node;
  if (!json::Node::Parse(res::ReadStreamContents(in), node, error)) return false;
  if (node.GetType() != json::JSON_NODE) {
    error = "the metadata is no object";
    return false;
  }
  out = node;
  return true;
}

// Sets the member by its literal name: a "." in it does not nest.
void SetMember(json::Node& object, const std::string& name, const json::Node& value) {
  if (json::Node* member = object.FindMemberToChange(name)) {
    // The assignment can bring the name of `value` along, so the member's own name is copied first
    // and put back.
    const std::string kept = member->GetName();
    *member = value;
    member->SetName(kept);
    return;
  }
  json::Node child = value;
  child.SetName(name);
  object.AppendChild(child);
}

// What stands where the save folder must be, named; empty when nothing
// does (a missing folder is made by the first save).
std::string InTheWayOfSaves(const fs::path& saves) {
  std::error_code error;
  // symlink_status looks at the link itself, so a dangling link counts as something in the way,
  // while is_directory follows links and lets a link to a directory pass.
  if (!fs::exists(fs::symlink_status(saves, error)) || fs::is_directory(saves, error)) return "";
  return "the file " + core::QuotePath(saves) + " is in the way of the save game directory";
}

// A failed save's staging folder; what stays is cleared away by the next.
void Discard(const fs::path& staging) {
  // Calls RemoveFolder itself, not the injected remover, because server callbacks get here even
  // after the SaveGames object and its `remove_` are gone.
  std::string ignored;
  RemoveFolder(staging, ignored);
}

}  // namespace

SaveGames::SaveGames(SaveGameServices& services, const core::Config& config, FolderRemover remove)
    : services_(services),
      config_(config),
      remove_(std::move(remove)),
      self_(std::make_shared<SaveGames*>(this)) {
  RecoverReplacedSaves(config_.GetSaveDirectory());
}

// Expires the weak pointers in the server callbacks. If the server then answers a pending save,
// the callback removes the staging folder and leaves this object alone; even a success is rejected
// with "the client is gone".
SaveGames::~SaveGames() { self_.reset(); }

std::string SaveGames::SaveIdProblem(const std::string& saveId) {
  if (saveId.empty()) return "saveid is empty";
  if (saveId.size() > kMaxSaveIdLength) {
    return "saveid is longer than " + std::to_string(kMaxSaveIdLength) + " bytes";
  }
  // GetSaveGames skips these names, so a save under one of them would not be listed, and the
  // staging folder is emptied at the start of the next save.
  if (saveId == kStagingFolder || saveId == kRetiredSavesFolder || saveId == kStuckSavesFolder) {
    return "saveid \"" + saveId + "\" is reserved";
  }
  if (!core::IsPathComponent(saveId)) return "saveid \"" + saveId + "\" is not one plain name";
  return "";
}

// An unusable id gives an empty path. SaveGame and RenameSave may ask for the folder before Refuse
// checks the id because they use it only afterwards.
fs::path SaveGames::GetSaveFolder(const core::Config& config, const std::string& saveId) {
  if (!SaveIdProblem(saveId).empty()) return {};
  return config.GetSaveDirectory() / saveId;
}

json::Node SaveGames::MakeDebugMetadata(const std::string& name) {
  json::Node metadata;
  metadata.Set<std::string>("name", name);
  metadata.Set<std::string>("version", core::GetProductVersion());
  metadata.Set<int>("save_version", kSaveVersion);
  return metadata;
}

rpc::ReactorDeferredPtr SaveGames::SaveGame(const std::string& saveId, const json::Node& metadata) {
  const fs::path folder = GetSaveFolder(config_, saveId);
  if (auto refused = Refuse(saveId, "ignoring save request: ",
                            "ignoring save request: request is already in flight")) {
    return refused;
  }
  // Both deferred members are set together and cleared together, so once Refuse lets a request
  // pass neither can be left over.
  ASSERT(!serverSaveDeferred_);
  const fs::path saves = config_.GetSaveDirectory();
  const fs::path staging = saves / kStagingFolder;
  auto deferred = std::make_shared<rpc::ReactorDeferred>("client save");
  std::string error = InTheWayOfSaves(saves);
  // A save written into what an earlier one left could not replace it.
  if (error.empty() && !ClearAway(staging, saves, remove_, error)) {
    error = "the staging folder " + core::QuotePath(staging) + " cannot be emptied: " + error;
  }
  // Each step from here runs only while `error` is empty, so the first failure is the one
  // reported. create_directories also makes the save directory itself on a first save.
  if (error.empty()) {
    std::error_code created;
    fs::create_directories(staging, created);
    if (created) error = created.message();
  }
  if (error.empty()) SaveScreenshot(staging, "screenshot.png", 1);
  if (!error.empty() || !SaveClientState(staging, error)) {
    std::string ignored;
    if (IsSaveFolder(staging)) remove_(staging, ignored);
    deferred->RejectWithMsg("failed to save: " + error);
    return deferred;
  }

  json::Node args;
  // The server gets the staging id, not the requested one, so the old save stays untouched until
  // CommitSave.
  args.Set<std::string>("saveid", kStagingFolder);
  // Callbacks go on a copy: the last one clears the member.
  const rpc::ReactorDeferredPtr server = services_.CallServer("veldrin:server:save", args);
  // CallServer may hand back a deferred that is already rejected, so both members are set before
  // callbacks are attached; set afterwards, they could outlast ClearSave and block every later
  // save.
  clientSavePromise_ = deferred;
  serverSaveDeferred_ = server;
  // The save is over before its callers hear of it: one of them may start
  // the next.
  const std::weak_ptr<SaveGames*> self = self_;
  // The paths and metadata are captured by value because the answer can come after SaveGame has
  // returned.
  server->Done([self, deferred, staging, folder, metadata](const json::Node& result) {
    const auto saves = self.lock();
    std::string error;
    const bool committed = saves && (*saves)->CommitSave(staging, folder, metadata, error);
    if (!committed) Discard(staging);
    if (saves) (*saves)->ClearSave();
    if (committed) {
      deferred->Resolve(result);
    } else {
      deferred->RejectWithMsg("failed to save: " + (saves ? error : "the client is gone"));
    }
  });
  server->Fail([self, deferred, staging](const json::Node& failure) {
    Discard(staging);
    if (const auto saves = self.lock()) (*saves)->ClearSave();
    deferred->Reject(failure);
  });
  return deferred;
}

// The id is checked first, so a bad id sent during a save is answered as a bad id, not as a save
// in progress.
rpc::ReactorDeferredPtr SaveGames::Refuse(const std::string& saveId, const char* refusal,
                                          const char* busyText) const {
  const std::string problem = SaveIdProblem(saveId);
  if (!problem.empty()) {
    LOG(client.core, 0) << refusal << problem;
    return Rejected("client save", kNoSaveId);
  }
  if (clientSavePromise_) {
    LOG(client.core, 0) << busyText;
    return Rejected("client save", kSaveInProgress);
  }
  return nullptr;
}

void SaveGames::ClearSave() {
  LOG(client.core, 1) << "clearing save deferred pointers";
  clientSavePromise_.reset();
  serverSaveDeferred_.reset();
}

bool SaveGames::CommitSave(const fs::path& staging, const fs::path& folder,
                           const json::Node& metadata, std::string& error) {
  try {
    WriteSaveMetadata(staging, metadata);
  } catch (const std::exception& failure) {
    error = failure.what();
    return false;
  }
  if (IsSaveFolder(folder)) return ReplaceSaveFolder(staging, folder, error);
  std::error_code code;
  fs::remove(folder, code);  // a link or a file in the way goes, never what it points to
  // rename sets `code` anew, so only its outcome counts. For a new id the remove finds nothing and
  // the staged folder simply takes the name.
  fs::rename(staging, folder, code);
  if (code) error = code.message();
  return !code;
}

rpc::ReactorDeferredPtr SaveGames::CallSaveGame(const rpc::Function& fn) {
  const std::string saveId = fn.args.Get<std::string>(0, "");
  json::Node metadata = fn.args.Get<json::Node>(1, json::Node());
  if (metadata.GetType() != json::JSON_NODE) return Rejected("client save", "invalid metadata");
  // Stamping replaces any version the caller sent. SaveGame writes metadata as given, so code that
  // calls it directly needs the stamps in place already, as MakeDebugMetadata provides them.
  SetMember(metadata, "version", json::Encode<std::string>(core::GetProductVersion()));
  SetMember(metadata, "save_version", json::Encode<int>(kSaveVersion));
  return SaveGame(saveId, metadata);
}

bool SaveGames::SaveClientState(const fs::path& folder, std::string& error) {
  LOG(client.core, 0) << "starting save.";
  if (!services_.GetAuthoringStore().Save((folder / "client_state.bin").string(), error)) {
    LOG(client.core, 0) << "failed to save: " << error;
    return false;
  }
  LOG(client.core, 0) << "saved.";
  return true;
}

void SaveGames::SaveScreenshot(const fs::path& folder, const std::string& file, int mode) {
  try {
    services_.WriteScreenshot(folder / file, mode);
  } catch (const std::exception& error) {
    LOG(client.core, 1) << "failed to save screenshot for save " << folder.string() << ": "
                        << error.what();
  }
}

json::Node SaveGames::GetSaveGames() const {
  LOG(client.core, 5) << "listing saved games";
  json::Node result;
  const fs::path saves = config_.GetSaveDirectory();
  std::error_code error;
  if (!fs::is_directory(saves, error)) {
    const std::string inTheWay = InTheWayOfSaves(saves);
    if (inTheWay.empty()) {
      LOG(client.core, 1) << "save game directory does not exist!";
    } else {
      LOG(client.core, 1) << "cannot list the save games: " << inTheWay;
    }
    return result;
  }
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(saves, error)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, hence the sort. It compares plain strings, so "save10" comes
  // before "save2".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name == kStagingFolder || name == kRetiredSavesFolder || name == kStuckSavesFolder) {
      LOG(client.core, 5) << "ignoring temporary save directory: " << name;
      continue;
    }
    if (!IsSaveFolder(saves / name)) continue;  // a file or a link: no save
    json::Node info;
    bool missing = false;
    std::string problem;
    if (!ReadMetadata(saves / name, info, missing, problem)) {
      if (missing) {
        LOG(client.core, 5) << "ignoring directory \"" << name << "\" : no manifest.";
      } else {
        // A save the player made and no longer sees: not a debug detail.
        LOG(client.core, 1) << "ignoring directory \"" << name << "\" :" << problem;
      }
      continue;
    }
    json::Node entry;
    entry.Set<std::string>("screenshot", "/r/screenshot/" + name + "/screenshot.png");
    entry.Set<json::Node>("gameinfo", info);
    // The id is set as a literal name, so an id such as "a.b" remains one member instead of
    // nesting.
    entry.SetName(name);
    result.AppendChild(entry);
    LOG(client.core, 5) << "added save \"" << name << "\" to list.";
  }
  return result;
}

// Only the "name" in the metadata changes; the folder, and with it the save id, stays. The work is
// done before the return, so the deferred comes back already settled.
rpc::ReactorDeferredPtr SaveGames::RenameSave(const std::string& saveId, const std::string& name) {
  const fs::path folder = GetSaveFolder(config_, saveId);
  if (auto refused = Refuse(saveId, "ignoring save rename request request: ",
                            "ignoring rename save request: a save request is in flight")) {
    return refused;
  }
  if (!IsSaveFolder(folder)) {
    LOG(client.core, 0) << "ignoring rename save request: original save does not exist";
    return Rejected("client save", kNoSaveId);
  }
  json::Node metadata;
  bool missing = false;
  std::string error;
  if (!ReadMetadata(folder, metadata, missing, error)) {
    LOG(client.core, 5) << "ignoring rename save request: directory \"" << saveId
                        << "\" : no manifest.";
    return Rejected("client save", kNoSaveId);
  }
  SetMember(metadata, "name", json::Encode<std::string>(name));
  auto deferred = std::make_shared<rpc::ReactorDeferred>("client save");
  try {
    WriteSaveMetadata(folder, metadata);
    deferred->ResolveWithMsg("success");
  } catch (const std::exception& failure) {
    deferred->RejectWithMsg(std::string("failed to save: ") + failure.what());
  }
  return deferred;
}

// Unusable ids and missing saves are ignored without a log entry. A save in flight does not
// prevent deletion: it is still in the staging folder, and CommitSave then finds no old folder and
// renames the staged one into place.
void SaveGames::DeleteSaveGame(const std::string& saveId) {
  const fs::path folder = GetSaveFolder(config_, saveId);
  if (folder.empty() || !IsSaveFolder(folder)) return;
  std::string error;
  if (!remove_(folder, error)) {
    LOG(client.core, 0) << "cannot delete the save " << core::QuotePath(folder) << ": " << error;
  }
}

void WriteSaveMetadata(const fs::path& folder, const json::Node& metadata) {
  core::ReplaceFileContents(folder / kMetadataFile, metadata.WriteFormatted());
}

}  // namespace veldrin::client
