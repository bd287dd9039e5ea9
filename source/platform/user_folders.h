#pragma once

#include <filesystem>
#include <optional>

namespace veldrin::platform {

// The user's folder for application data: $XDG_DATA_HOME when it is an
// absolute path, else $HOME/.local/share. None when neither is known.
std::optional<std::filesystem::path> GetLocalAppDataFolder();

}  // namespace veldrin::platform
