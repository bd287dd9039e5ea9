#pragma once

#include <string>

namespace veldrin::core {

// The product version, "0.22.0.735", and its last part, the build number.
const std::string& GetProductVersion();
int GetBuildNumber();

}  // namespace veldrin::core
