#include "core/system.h"

#include <Poco/UUIDGenerator.h>

#include <fstream>
#include <iostream>
#include <stdexcept>

#include "core/exception.h"
#include "core/path_text.h"
#include "platform/user_folders.h"

namespace veldrin::core {
namespace {

const char kProductFolder[] = "brindlemoor";

// Empty when the directory exists (made now or before) and can be written;
// else the reason.
std::string PrepareDirectory(const std::filesystem::path& directory) {
  try {
    std::filesystem::create_directories(directory);
  } catch (const std::exception& error) {
    return error.what();
  }
  if (!System::IsDirectoryWritable(directory.string())) return "the directory is not writable";
  return std::string();
}

}  // namespace

System::System() : dataDirectory_(ChooseDataDirectory()) {}

void System::DebugOutput(const char* text) { std::cerr << "brindlemoor: " << text; }

bool System::IsDirectoryWritable(const std::string& directory) {
  try {
    // createOne falls back to a random id where no network address exists.
    const std::string name = Poco::UUIDGenerator::defaultGenerator().createOne().toString() + ".txt";
    const std::string path = directory + "/" + name;
    {
      std::ofstream file(path, std::ios::out | std::ios::trunc);
      file << "DeleteMe";
      if (!file.flush()) {
        file.close();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return false;
      }
    }
    std::string word;
    {
      std::ifstream file(path);
      file >> word;
    }
    if (!std::filesystem::remove(path)) return false;
    return word == "DeleteMe";
  } catch (const std::exception&) {
    return false;
  }
}

std::filesystem::path System::ChooseDataDirectory() {
  const auto folders = platform::GetLocalAppDataFolders();
  if (folders.empty()) throw std::invalid_argument("Could not retrieve path to local application data");
  std::string firstFailure;
  for (const auto& folder : folders) {
    const std::filesystem::path directory = folder / kProductFolder;
    const std::string failure = PrepareDirectory(directory);
    if (failure.empty()) return directory;
    if (firstFailure.empty())
      firstFailure = "Cannot create temp directory " + QuotePath(directory) + ":\n\n" + failure;
  }
  throw Exception(firstFailure);
}

}  // namespace veldrin::core
