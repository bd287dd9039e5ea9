#pragma once

#include <filesystem>
#include <string>

namespace veldrin::core {

// Writes the text to a temporary file beside `path`, then renames it over
// `path`, so that a failure leaves an existing file as it was. Throws
// std::runtime_error when a step fails; no temporary is left behind.
void ReplaceFileContents(const std::filesystem::path& path, const std::string& text);

}  // namespace veldrin::core
