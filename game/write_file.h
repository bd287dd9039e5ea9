#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace veldrin::game {

// Through a temporary beside the file, so a broken run leaves no half file.
inline bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return !error;
}

}  // namespace veldrin::game
