#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace veldrin::res::test {

// A fresh folder under the system's temporary folder, removed again when
// the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path`, creating the missing folders.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadAll(std::istream& in);

using ZipEntries = std::vector<std::pair<std::string, std::string>>;  // name, bytes

// A zip archive holding exactly these entries (deflated); a name that
// ends in "/" is a folder entry.
void WriteZip(const std::filesystem::path& path, const ZipEntries& entries);

}  // namespace veldrin::res::test
