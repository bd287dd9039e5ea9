/*
 * Gives the fuzz programs a scratch folder per process, file helpers and an input splitter. Setup
 * puts the data folder inside the scratch folder and sends failed assertions to the same abort as
 * failed writes.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <google/protobuf/stubs/logging.h>

#include "core/assert.h"
#include "core/log.h"

namespace veldrin::fuzz {
namespace {

struct Scratch {
  Scratch() {
    path = std::filesystem::temp_directory_path() / ("veldrin_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace

const std::filesystem::path& ScratchFolder() {
  // Made on the first call and removed at a normal exit; an abort skips static destructors, so the
  // folder stays after a fault.
  static const Scratch scratch;
  return scratch.path;
}

void SetUpProcess() {
  log::SetConsoleLevel(0);
  // The library logs each bad message it is handed; the readers report it.
  google::protobuf::SetLogHandler(
      [](google::protobuf::LogLevel, const char*, int, const std::string&) {});
  const std::filesystem::path data = ScratchFolder() / "data";
  std::filesystem::create_directories(data);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  // No outside input may reach a check: each failed one is a fault.
  core::SetAssertionHook([](const std::string& text) { Fault("a failed check: " + text); });
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fault("cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, not as a fault.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Split(const uint8_t* data, size_t size, char separator) {
  // Starting with one part makes n separators give n + 1 parts: "a,,b" split at a comma gives "a",
  // "" and "b", and an empty input gives one empty part.
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (static_cast<char>(data[i]) == separator) {
      parts.emplace_back();
    } else {
      parts.back().push_back(static_cast<char>(data[i]));
    }
  }
  return parts;
}

void Fault(const std::string& what) {
  std::fprintf(stderr, "fuzz fault: %s\n", what.c_str());
  std::abort();
}

}  // namespace veldrin::fuzz
