/*
 * Puts plain files and zip archives on disk for tests and reads streams back whole. ScratchFolder
 * owns a randomly named folder for as long as the object lives, and the writers create the folders
 * missing above the path they are given.
 */
#include "resources/tests/test_files.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <Poco/DateTime.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

namespace veldrin::res::test {

ScratchFolder::ScratchFolder() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("veldrin_res_" + std::to_string(random()));
    // False means the name is already taken, so the loop draws another number; other failures
    // throw.
    if (std::filesystem::create_directory(path_)) break;
  }
}

ScratchFolder::~ScratchFolder() {
  std::error_code error;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, error);
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadAll(std::istream& in) {
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteZip(const std::filesystem::path& path, const ZipEntries& entries) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  Poco::Zip::Compress compress(out, true);
  for (const auto& [name, bytes] : entries) {
    if (!name.empty() && name.back() == '/') {
      compress.addDirectory(Poco::Path(name, Poco::Path::PATH_UNIX), Poco::DateTime());
      continue;
    }
    std::istringstream in(bytes);
    compress.addFile(in, Poco::DateTime(), Poco::Path(name, Poco::Path::PATH_UNIX));
  }
  // Writes the archive's central directory, so it has to come before the stream is checked.
  compress.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace veldrin::res::test
