#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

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

std::optional<std::filesystem::path> GetLocalAppDataFolder() {
  if (auto data = AbsolutePathFromEnvironment("XDG_DATA_HOME")) return data;
  if (auto home = HomeFolder()) return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace veldrin::platform
