// Gives this test process a user folder of its own before anything asks
// core::System for the data directory, and removes it at the end. Tests
// make core::System before they load the configuration, so with no root
// directory yet the data directory is this folder's "brindlemoor".
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct TestDataDirectory {
  TestDataDirectory()
      : root(std::filesystem::temp_directory_path() /
             ("veldrin_tests_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(root);
    setenv("XDG_DATA_HOME", root.c_str(), 1);
  }
  ~TestDataDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path root;
};

const TestDataDirectory testDataDirectory;

}  // namespace
