#pragma once

#include <string>

namespace veldrin::om {

// Controller names and entity uris come from saved games, replicas and
// manifests. They may only name resources inside the mods, which the
// resource manager resolves: no filesystem forms at all.

// A mod name: no separators, no "..", no NUL.
bool IsModName(const std::string& name);
// A resource path: no backslash, no NUL, no ".." step and no drive.
bool IsModPath(const std::string& path);

}  // namespace veldrin::om
