/*
 * Returns version text and build number taken from two compile-time macros.
 */
#include "core/version.h"

namespace veldrin::core {

const std::string& GetProductVersion() {
  static const std::string version = VELDRIN_VERSION_TEXT;
  return version;
}

int GetBuildNumber() { return VELDRIN_BUILD_NUMBER; }

}  // namespace veldrin::core
