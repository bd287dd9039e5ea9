// Gives this test process a user folder of its own before anything asks
// core::System for the data directory, and removes it at the end. Tests
// make core::System before they load the configuration, so with no root
// directory yet the data directory is this folder's "brindlemoor".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct TestDataDirectory {
  // An exception from here would end the program before its first case as
  // an abort, which reads as a crash: a full disk says so and fails.
  TestDataDirectory() {
    std::error_code error;
    root = std::filesystem::temp_directory_path(error) /
           ("veldrin_tests_" + std::to_string(::getpid()));
    if (!error) std::filesystem::create_directories(root, error);
    if (error) {
      std::fprintf(stderr, "cannot make the test data directory %s: %s\n", root.c_str(),
                   error.message().c_str());
      std::_Exit(1);
    }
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
