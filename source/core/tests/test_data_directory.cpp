// Gives this test process a data directory of its own before anything asks
// core::System for one, and removes it at the end.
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
