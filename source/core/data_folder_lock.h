#pragma once

#include <filesystem>

namespace veldrin::core {

// One data folder serves one game at a time: takes an exclusive lock on
// "brindlemoor.lock" in `folder`, held until the process ends (a crash
// included). A second call of this process for the same folder keeps the
// lock it has. Throws core::StartError naming the folder when another
// process holds it, or when the lock file cannot be opened.
void LockDataFolder(const std::filesystem::path& folder);

}  // namespace veldrin::core
