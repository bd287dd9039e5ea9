/*
 * Checks names and paths by their text alone, without touching the file system.
 */
#include "om/resource_name.h"

#include <cctype>

namespace veldrin::om {

namespace {

// Compares whole steps between slashes, so "a/../b" has a parent step and "a..b" has none.
bool HasParentStep(const std::string& path) {
  std::string::size_type start = 0;
  while (start <= path.size()) {
    std::string::size_type end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// The explicit length 4 keeps the NUL in the searched set.
bool IsModName(const std::string& name) {
  return !name.empty() && name != ".." &&
         name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

bool IsModPath(const std::string& path) {
  if (path.find_first_of(std::string("\\\0", 2)) != std::string::npos) return false;
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      path[2] == '/') {
    return false;
  }
  return !HasParentStep(path);
}

}  // namespace veldrin::om
