// The engine library's entry points as a host program reaches them.
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/run_program.h"

namespace veldrin {
namespace {

// The names the export map lists: C names as they are, C++ ones in their
// demangled form.
std::vector<std::string> ExportMapNames() {
  std::ifstream file(VELDRIN_EXPORTS_MAP);
  std::stringstream text;
  text << file.rdbuf();
  std::string map = std::regex_replace(text.str(), std::regex(R"(/\*[^*]*\*/)"), "");
  const std::string global =
      map.substr(map.find("global:") + 7, map.find("local:") - map.find("global:") - 7);
  std::vector<std::string> names;
  const std::regex quoted("\"([^\"]+)\"\\s*;"),
      plain(R"((?:^|[;{}\s])([A-Za-z_][A-Za-z0-9_]*)\s*;)");
  for (std::sregex_iterator it(global.begin(), global.end(), quoted), end; it != end; ++it)
    names.push_back((*it)[1]);
  const std::string outsideCxx =
      std::regex_replace(global, std::regex(R"(extern\s+"C\+\+"\s*\{[^}]*\};?)"), "");
  for (std::sregex_iterator it(outsideCxx.begin(), outsideCxx.end(), plain), end; it != end; ++it)
    names.push_back((*it)[1]);
  return names;
}

// The defined dynamic symbols of the library that another object can bind
// to, by demangled name. Local ones (a header's function-local thread_local,
// which thread-local relocations name) are in the table but bind nothing.
std::map<std::string, std::string> DefinedExports() {
  const auto nm = testing::RunProgram(
      {"/usr/bin/nm", "--dynamic", "--defined-only", "--format=posix", VELDRIN_ENGINE_LIBRARY_PATH},
      ".");
  EXPECT_EQ(nm.exitCode, 0) << nm.output;
  std::map<std::string, std::string> symbols;
  std::istringstream lines(nm.output);
  for (std::string name, rest; lines >> name && std::getline(lines, rest);) {
    const size_t at = rest.find_first_not_of(' ');
    const char type = at == std::string::npos ? '?' : rest[at];
    if (std::islower(static_cast<unsigned char>(type)) && type != 'u' && type != 'v' &&
        type != 'w') {
      continue;
    }
    name = name.substr(0, name.find('@'));
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    symbols[status == 0 ? demangled.get() : name] = name;
  }
  return symbols;
}

// The probe program loads the library (the engine cannot be loaded twice
// into a process that links its code, as this test does).
TEST(EntryPoints, EveryNameOfTheExportMapResolvesAndAHostGetsAnApplicationThatTouchesNothing) {
  const std::vector<std::string> names = ExportMapNames();
  ASSERT_EQ(names.size(), 3u);
  const auto exports = DefinedExports();
  const auto create = exports.find("CreateDllInterface()");
  ASSERT_NE(create, exports.end());
  std::vector<std::string> argv = {VELDRIN_ENTRY_POINT_PROBE, VELDRIN_ENGINE_LIBRARY_PATH,
                                   create->second};
  for (const std::string& name : names) {
    const auto symbol = exports.find(name);
    ASSERT_NE(symbol, exports.end()) << name << " is not exported";
    argv.push_back(symbol->second);
  }
  // No configuration, log or settings file appears where the host runs.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("dll_interface_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto result = testing::RunProgram(argv, folder.string());
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, "released\n");
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  std::filesystem::remove_all(folder);
}

// Only the entry points leave the library: an engine symbol among its
// exports (a unique symbol of a header's inline variable, say, which the
// export map cannot hide) could bind to another copy of the engine's code.
TEST(EntryPoints, TheLibraryExportsNoEngineSymbol) {
  std::vector<std::string> leaked;
  for (const auto& [name, mangled] : DefinedExports()) {
    if (name.find("veldrin::") != std::string::npos) leaked.push_back(name);
  }
  EXPECT_TRUE(leaked.empty()) << ::testing::PrintToString(leaked);
}

}  // namespace
}  // namespace veldrin
