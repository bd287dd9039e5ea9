#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "resources/read_stream.h"
#include "resources/tests/test_files.h"

namespace veldrin::res {
namespace {

std::string Text(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

// Sizes around the read block and a file stream's own buffer.
const size_t kSizes[] = {0, 1, 4096, 4097, 8191, 8192, 20000};

TEST(ReadRestOfStream, GivesEverythingAfterThePosition) {
  for (size_t size : kSizes) {
    for (size_t start : {size_t{0}, size / 2}) {
      SCOPED_TRACE(std::to_string(size) + " bytes from " + std::to_string(start));
      const std::string text = Text(size);
      std::istringstream in(text);
      in.seekg(static_cast<std::streamoff>(start));
      EXPECT_EQ(ReadRestOfStream(in), text.substr(start));
    }
  }
}

TEST(ReadRestOfStream, ReadsWholeFiles) {
  test::ScratchFolder folder;
  for (size_t size : kSizes) {
    SCOPED_TRACE(size);
    const auto path = folder.Path() / ("f" + std::to_string(size));
    test::WriteFile(path, Text(size));
    std::ifstream in(path, std::ios::in | std::ios::binary);
    EXPECT_EQ(ReadRestOfStream(in), Text(size));
  }
}

}  // namespace
}  // namespace veldrin::res
