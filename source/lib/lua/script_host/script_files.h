#pragma once

#include <filesystem>
#include <string>

namespace veldrin::lua {

// Writes the text to a temporary file beside `path`, then renames it over
// `path`, so that a failure leaves an existing file as it was. Throws
// std::runtime_error when a step fails.
void ReplaceFileContents(const std::filesystem::path& path, const std::string& text);

// One path component: not empty, not "." or "..", without separators or
// NUL, so it cannot lead out of the folder it is joined to.
bool IsPathComponent(const std::string& name);

// A name that Lua gives for a file of its own: a path component that does
// not hold ".." anywhere.
bool IsPlainFileName(const std::string& name);

}  // namespace veldrin::lua
