#include "client/ui/save_folder_swap.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/log.h"

namespace veldrin::client {
namespace {

namespace fs = std::filesystem;

// The kernel or the file system does not know the exchange.
bool ExchangeUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool ReplaceByMoves(const fs::path& staging, const fs::path& folder, std::string& error) {
  const fs::path retired = folder.parent_path() / kRetiredSavesFolder / folder.filename();
  std::error_code code;
  fs::create_directories(retired.parent_path(), code);
  // A retired copy left there was already replaced: RecoverReplacedSaves
  // takes back only those whose id has no folder.
  RemoveFolder(retired);
  if (!code) fs::rename(folder, retired, code);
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
    RemoveFolder(retired);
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

void RemoveFolder(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

bool ReplaceSaveFolder(const fs::path& staging, const fs::path& folder, std::string& error,
                       bool exchange) {
  if (exchange) {
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0) {
      RemoveFolder(staging);  // the old save, under the staging name now
      return true;
    }
    if (!ExchangeUnsupported(errno)) {
      error = std::strerror(errno);
      return false;
    }
  }
  return ReplaceByMoves(staging, folder, error);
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
      RemoveFolder(entry);  // replaced by the save now under its name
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
  if (emptied) RemoveFolder(retired);
}

}  // namespace veldrin::client
