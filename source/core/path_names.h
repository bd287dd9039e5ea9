#pragma once

#include <string>

namespace veldrin::core {

// One path component: not empty, not "." or "..", without separators or
// NUL, so it cannot lead out of the folder it is joined to.
bool IsPathComponent(const std::string& name);

// A name that a script gives for a file of its own: a path component that
// does not hold ".." anywhere.
bool IsPlainFileName(const std::string& name);

}  // namespace veldrin::core
