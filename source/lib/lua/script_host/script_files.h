#pragma once

#include <filesystem>
#include <string>

namespace veldrin::lua {

// Writes the text to a temporary file beside `path`, then renames it over
// `path`, so that a failure leaves an existing file as it was. Throws
// std::runtime_error when a step fails.
void ReplaceFileContents(const std::filesystem::path& path, const std::string& text);

// A name that Lua gives for a file of its own: one path component, not
// empty, without separators or "..".
bool IsPlainFileName(const std::string& name);

}  // namespace veldrin::lua
