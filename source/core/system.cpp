#include "core/system.h"

#include <Poco/UUIDGenerator.h>

#include <fstream>
#include <iostream>
#include <stdexcept>

#include "core/config.h"
#include "core/exception.h"
#include "core/path_text.h"
#include "platform/user_folders.h"

namespace veldrin::core {
namespace {

const char kProductFolder[] = "brindlemoor";

// The user folder for application data, made with its missing parents.
std::filesystem::path MakeLocalAppDataFolder() {
  const std::filesystem::path directory = System::GetLocalAppDataFolder();
  std::error_code ignored;
  if (std::filesystem::is_directory(directory, ignored)) return directory;
  try {
    // An account without ".local/share" is common: make the missing levels.
    std::filesystem::create_directories(directory);
  } catch (const std::exception& error) {
    throw Exception("Cannot create temp directory " + QuotePath(directory) + ":\n\n" +
                    error.what());
  }
  return directory;
}

// Why a game folder was refused, as the console says it.
const char* RefusalOf(const std::filesystem::path& rootDirectory) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(rootDirectory, error);
  if (status.type() == std::filesystem::file_type::not_found) return "does not exist";
  if (!error && status.type() != std::filesystem::file_type::directory) return "is not a folder";
  return "is not writable";
}

}  // namespace

System::System() : dataDirectory_(ChooseDataDirectory(Config::GetInstance().GetRootDirectory())) {}

void System::DebugOutput(const char* text) { std::cerr << "brindlemoor: " << text; }

bool System::IsDirectoryWritable(const std::string& directory) {
  try {
    // createOne falls back to a random id where no network address exists.
    const std::string name =
        Poco::UUIDGenerator::defaultGenerator().createOne().toString() + ".txt";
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

std::filesystem::path System::ChooseDataDirectory(const std::filesystem::path& rootDirectory) {
  // Until the configuration is loaded the root directory is empty: there is
  // no game folder yet, and testing "" would test "/".
  if (rootDirectory.empty()) return MakeLocalAppDataFolder();
  if (IsDirectoryWritable(rootDirectory.string())) return rootDirectory;
  const std::filesystem::path directory = MakeLocalAppDataFolder();
  // The log is not open yet, and a player whose saves and settings move
  // (a full disk) must learn where they went.
  std::cout << "the game folder " << QuotePath(rootDirectory) << " " << RefusalOf(rootDirectory)
            << ": using " << QuotePath(directory) << " as the data folder" << std::endl;
  return directory;
}

std::filesystem::path System::GetLocalAppDataFolder() {
  const auto folder = platform::GetLocalAppDataFolder();
  if (!folder) throw std::invalid_argument("Could not retrieve path to local application data");
  return *folder / kProductFolder;
}

}  // namespace veldrin::core
