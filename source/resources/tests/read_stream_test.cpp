#include <gtest/gtest.h>

#include <sys/stat.h>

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

constexpr char kMarker[] = "\n\n... clipped ...\n\n";

// What the clipped read must give: whole up to the limit, else both ends.
std::string Clipped(const std::string& text, int limit) {
  if (text.size() <= static_cast<size_t>(limit)) return text;
  const size_t half = static_cast<size_t>(limit / 2);
  return text.substr(0, half) + kMarker + text.substr(text.size() - half);
}

TEST(ReadStreamContentsClipped, KeepsBothEndsAroundTheMarkerPastTheLimit) {
  struct Case {
    size_t size;
    int limit;
  };
  const Case cases[] = {{0, 10},  {10, 10}, {11, 10},         {11, 11},         {12, 11},
                        {100, 7}, {5, 0},   {262144, 262144}, {262145, 262144}, {300000, 262144}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
    const std::string text = Text(c.size);
    std::istringstream in(text);
    in.seekg(static_cast<std::streamoff>(c.size / 3));  // the position does not matter
    EXPECT_EQ(ReadStreamContentsClipped(in, c.limit), Clipped(text, c.limit));
  }
}

TEST(ReadStreamContentsClipped, BugReportLimitGivesTheFixedLength) {
  std::istringstream in(Text(1 << 20));
  EXPECT_EQ(ReadStreamContentsClipped(in, 262144).size(), 262163u);
}

TEST(ReadStreamContents, StreamsWithoutASizeReadEmpty) {
  std::istringstream failed("abc");
  failed.setstate(std::ios::failbit);
  EXPECT_EQ(ReadStreamContents(failed), "");
  failed.clear();
  failed.setstate(std::ios::failbit);
  EXPECT_EQ(ReadStreamContentsClipped(failed, 2), "");
  std::istringstream empty;
  EXPECT_EQ(ReadStreamContents(empty), "");
  EXPECT_EQ(ReadStreamContentsClipped(empty, 0), "");
}

TEST(ReadStreamContents, KeepsBytesAsWritten) {
  test::ScratchFolder folder;
  const auto path = folder.Path() / "crlf.log";
  const std::string text = std::string("one\r\ntwo\r\n\0three", 15);
  test::WriteFile(path, text);
  std::ifstream in;
  ASSERT_TRUE(OpenRegularFile(path, in));
  EXPECT_EQ(ReadStreamContents(in), text);
  in.clear();
  EXPECT_EQ(ReadStreamContentsClipped(in, 4), Clipped(text, 4));
}

TEST(OpenRegularFile, RefusesWhatIsNoRegularFile) {
  test::ScratchFolder folder;
  const auto fifo = folder.Path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ifstream in;
  EXPECT_FALSE(OpenRegularFile(folder.Path(), in));
  EXPECT_FALSE(OpenRegularFile(fifo, in));  // would block in open
  EXPECT_FALSE(OpenRegularFile(folder.Path() / "missing", in));
  EXPECT_FALSE(in.is_open());
}

}  // namespace
}  // namespace veldrin::res
