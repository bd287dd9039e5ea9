#pragma once

#include <filesystem>
#include <string>

namespace veldrin::core {

// A path as messages show it: in double quotes, with '&' before an embedded
// '"' or '&'.
inline std::string QuotePath(const std::filesystem::path& path) {
  std::string text = "\"";
  for (const char c : path.string()) {
    if (c == '"' || c == '&') text += '&';
    text += c;
  }
  return text + "\"";
}

}  // namespace veldrin::core
