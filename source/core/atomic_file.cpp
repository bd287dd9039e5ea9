/*
 * Replaces a file in two steps, a temporary that is closed and checked, then a rename.
 */
#include "core/atomic_file.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace veldrin::core {

void ReplaceFileContents(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path temporary = path;
  temporary += "." + std::to_string(::getpid()) + ".tmp";
  std::error_code error;
  {
    std::ofstream out(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a full disk shows in the state tested next, before the
    // rename.
    out.close();
    if (!out) {
      std::filesystem::remove(temporary, error);
      throw std::runtime_error("cannot write " + temporary.string());
    }
  }
  std::filesystem::rename(temporary, path, error);
  if (error) {
    // A second code, so that the removal can't overwrite the rename's error used below.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw std::runtime_error("cannot replace " + path.string() + ": " + error.message());
  }
}

}  // namespace veldrin::core
