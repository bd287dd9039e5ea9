#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace veldrin::platform {
namespace {

std::optional<std::filesystem::path> AbsolutePathFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;  // the XDG rules ignore relative ones
  return path;
}

std::optional<std::filesystem::path> HomeFolder() {
  if (auto home = AbsolutePathFromEnvironment("HOME")) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
    return std::filesystem::path(entry->pw_dir);
  return std::nullopt;
}

}  // namespace

std::vector<std::filesystem::path> GetLocalAppDataFolders() {
  std::vector<std::filesystem::path> folders;
  if (auto data = AbsolutePathFromEnvironment("XDG_DATA_HOME")) folders.push_back(*data);
  if (auto home = HomeFolder()) {
    std::filesystem::path share = *home / ".local" / "share";
    if (folders.empty() || folders[0] != share) folders.push_back(share);
  }
  return folders;
}

}  // namespace veldrin::platform
