/*
 * Checks names before they are used as file names, the second test building on the first.
 */
#include "core/path_names.h"

namespace veldrin::core {

bool IsPathComponent(const std::string& name) {
  // The explicit length 3 keeps the NUL in the set.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool IsPlainFileName(const std::string& name) {
  // Also refuses names such as "a..b".
  return IsPathComponent(name) && name.find("..") == std::string::npos;
}

}  // namespace veldrin::core
