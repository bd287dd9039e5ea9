#include "client/ui/save_folder_swap.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "core/path_text.h"

namespace veldrin::client {
namespace {

namespace fs = std::filesystem;

// The kernel or the file system does not know the exchange.
bool ExchangeUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// A name in `folder` that nothing uses yet: `name`, else `name`_2, ...
fs::path FreeName(const fs::path& folder, const std::string& name) {
  fs::path path = folder / name;
  std::error_code code;
  for (int n = 2; fs::symlink_status(path, code).type() != fs::file_type::not_found; ++n) {
    path = folder / (name + "_" + std::to_string(n));
  }
  return path;
}

// Says what became of a folder that could not be cleared away.
void LogUncleared(const fs::path& path, const std::string& reason) {
  LOG(client.core, 0) << "cannot remove the folder " << core::QuotePath(path) << ": " << reason;
}

bool ReplaceByMoves(const fs::path& staging, const fs::path& folder, std::string& error,
                    const FolderRemover& remove) {
  const fs::path saves = folder.parent_path();
  const fs::path retired = saves / kRetiredSavesFolder / folder.filename();
  std::error_code code;
  fs::create_directories(retired.parent_path(), code);
  if (code) {
    error = code.message();
    return false;
  }
  // A retired copy left there was already replaced: RecoverReplacedSaves
  // takes back only those whose id has no folder.
  if (!ClearAway(retired, saves, remove, error)) return false;
  fs::rename(folder, retired, code);
  if (code) {
    error = code.message();
    return false;
  }
  fs::rename(staging, folder, code);
  if (code) {
    error = code.message();
    std::error_code back;
    fs::rename(retired, folder, back);
    if (back) {
      LOG(client.core, 0) << "the old save stays at " << retired.string();
      return false;
    }
  } else {
    std::string ignored;  // said by ClearAway; the new save is in place
    ClearAway(retired, saves, remove, ignored);
  }
  std::error_code ignored;
  fs::remove(retired.parent_path(), ignored);  // only when no other save waits there
  return !code;
}

}  // namespace

bool IsSaveFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

bool RemoveFolder(const fs::path& path, std::string& error) {
  std::error_code code;
  fs::remove_all(path, code);
  if (code) error = code.message();
  return !code;
}

bool ClearAway(const fs::path& path, const fs::path& saves, const FolderRemover& remove,
               std::string& error) {
  std::error_code code;
  if (fs::symlink_status(path, code).type() == fs::file_type::not_found) return true;
  std::string reason;
  if (remove(path, reason)) return true;
  const fs::path stuck = saves / kStuckSavesFolder;
  fs::create_directories(stuck, code);
  const fs::path aside = FreeName(stuck, path.filename().string());
  if (!code) fs::rename(path, aside, code);
  if (code) {
    error = reason + "; it cannot be moved aside either: " + code.message();
    LogUncleared(path, error);
    return false;
  }
  LogUncleared(path, reason + "; it is kept at " + core::QuotePath(aside));
  return true;
}

bool ReplaceSaveFolder(const fs::path& staging, const fs::path& folder, std::string& error,
                       bool exchange, const FolderRemover& remove) {
  if (exchange) {
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0) {
      // The old save, under the staging name now; one that stays there is
      // named by the next save, which cannot start in it.
      std::string ignored;
      ClearAway(staging, folder.parent_path(), remove, ignored);
      return true;
    }
    if (!ExchangeUnsupported(errno)) {
      error = std::strerror(errno);
      return false;
    }
  }
  return ReplaceByMoves(staging, folder, error, remove);
}

void RecoverReplacedSaves(const fs::path& saves) {
  const fs::path retired = saves / kRetiredSavesFolder;
  if (!IsSaveFolder(retired)) return;
  std::vector<fs::path> entries;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(retired, error)) {
    entries.push_back(entry.path());
  }
  bool emptied = true;
  for (const fs::path& entry : entries) {
    const fs::path folder = saves / entry.filename();
    std::error_code code;
    if (fs::symlink_status(folder, code).type() != fs::file_type::not_found) {
      std::string ignored;           // what stays is cleared away by the next replace
      RemoveFolder(entry, ignored);  // replaced by the save now under its name
      continue;
    }
    fs::rename(entry, folder, code);
    if (code) {
      emptied = false;  // the only copy: it stays
      LOG(client.core, 0) << "cannot restore save " << entry.filename().string() << ": "
                          << code.message();
    } else {
      LOG(client.core, 0) << "restored save " << entry.filename().string()
                          << " after an interrupted save";
    }
  }
  std::error_code ignored;
  if (emptied) fs::remove(retired, ignored);  // only when nothing stayed in it
}

}  // namespace veldrin::client
