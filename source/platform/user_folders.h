#pragma once

#include <filesystem>
#include <vector>

namespace veldrin::platform {

// The user's folders for application data, best first: $XDG_DATA_HOME when
// it is an absolute path, then $HOME/.local/share. Empty when neither is
// known.
std::vector<std::filesystem::path> GetLocalAppDataFolders();

}  // namespace veldrin::platform
