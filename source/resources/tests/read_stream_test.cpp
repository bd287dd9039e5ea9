/*
 * Checks the functions that read a stream into a string: the rest from the current position, the
 * whole content, and a clipped form that keeps both ends around a marker. Expected values come
 * from texts with a repeating pattern and from a small reference version of the clipping. A stream
 * buffer that computes its bytes from their offsets stands in for streams too large to hold in
 * memory. The last test covers opening, which must turn down folders, pipes and missing files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "resources/read_stream.h"
#include "resources/tests/test_files.h"

namespace veldrin::res {
namespace {

// Repeats the letters a to w with a period of 23. Since 23 shares no factor with block sizes that
// are powers of two, a block that is dropped, doubled or swapped shifts the pattern and shows in
// the comparison.
std::string Text(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

// Sizes around the read block and a file stream's own buffer.
const size_t kSizes[] = {0, 1, 4096, 4097, 8191, 8192, 20000};

TEST(ReadRestOfStream, GivesEverythingAfterThePosition) {
  // Each size is read from the start and from the middle: 8191 bytes, for example, from 0 and from
  // 4095. This puts the end of the data on, just before and just after block boundaries.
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
  // Integer division makes an odd limit lose a byte: a limit of 11 keeps 5 bytes at each end, 10
  // in total. With limit 0 both halves are empty and only the marker is left. The limit does not
  // count the marker, so 11 bytes with limit 10 become 5 + 19 + 5 = 29, longer than the text
  // itself.
  const size_t half = static_cast<size_t>(limit / 2);
  return text.substr(0, half) + kMarker + text.substr(text.size() - half);
}

TEST(ReadStreamContentsClipped, KeepsBothEndsAroundTheMarkerPastTheLimit) {
  struct Case {
    size_t size;
    int limit;
  };
  // Sizes equal to the limit stay whole and one byte more is clipped, for small limits, for an odd
  // one and for 262144.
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
  // Each half keeps 131072 bytes and the marker has 19, so 2 * 131072 + 19 = 262163.
  EXPECT_EQ(ReadStreamContentsClipped(in, 262144).size(), 262163u);
}

// A stream far larger than memory: its bytes are made from their offsets, so
// only what is read exists.
class HugeBuffer : public std::streambuf {
 public:
  explicit HugeBuffer(std::streamoff size) : size_(size) {}

  // Same pattern as Text, but computed from the offset, so a test can name the expected bytes at
  // any place without reading up to it.
  static char At(std::streamoff offset) { return static_cast<char>('a' + offset % 23); }

 protected:
  // Also answers a query for the current position, which arrives as an offset of 0 from the
  // current place.
  pos_type seekoff(off_type offset, std::ios::seekdir dir, std::ios::openmode) override {
    const off_type base = dir == std::ios::beg ? 0 : dir == std::ios::end ? size_ : Position();
    return Seek(base + offset);
  }
  pos_type seekpos(pos_type position, std::ios::openmode) override { return Seek(position); }
  // Called when the block is used up. It moves start_ to the current offset before refilling,
  // because Position counts from start_. With a size of 1000, the first call fills offsets 0 to
  // 511, the second starts at 512 and fills the remaining 488, and the third reports the end.
  int_type underflow() override {
    const off_type at = Position();
    if (at >= size_) return traits_type::eof();
    start_ = at;
    const off_type count = std::min<off_type>(sizeof(block_), size_ - at);
    for (off_type i = 0; i < count; ++i) block_[i] = At(at + i);
    setg(block_, block_, block_ + count);
    return traits_type::to_int_type(block_[0]);
  }

 private:
  // The offset of the next byte: start_ belongs to the first byte of the block, and the pointer
  // difference is what has been read from it. Before the first fill the difference is 0.
  off_type Position() const { return start_ + (gptr() - eback()); }
  // Leaves the block empty, so the next read has to call underflow, which fills it from the new
  // offset. Seeking to exactly size_ is allowed, since that is how a size is measured; a position
  // outside the range fails and changes nothing.
  pos_type Seek(off_type at) {
    if (at < 0 || at > size_) return pos_type(off_type(-1));
    start_ = at;
    setg(block_, block_, block_);
    return pos_type(at);
  }

  std::streamoff size_;
  std::streamoff start_ = 0;
  char block_[512];
};

TEST(ReadStreamContentsClipped, KeepsBothEndsOfAStreamPastTheWholeReadCap) {
  // One size is a single byte past the cap for whole reads. The other is 3 GiB, or 3221225472,
  // which no longer fits a signed 32-bit number, so offsets narrowed to int would go wrong.
  for (const std::streamoff size : {kMaxWholeStreamSize + 1, std::streamoff{3} << 30}) {
    SCOPED_TRACE(size);
    HugeBuffer buffer(size);
    std::istream in(&buffer);
    std::string head, tail;
    for (std::streamoff i = 0; i < 5; ++i) head += HugeBuffer::At(i);
    for (std::streamoff i = size - 5; i < size; ++i) tail += HugeBuffer::At(i);
    EXPECT_EQ(ReadStreamContentsClipped(in, 10), head + kMarker + tail);
    // Clears whatever state the clipped read left behind, so that the empty result below comes
    // from the cap and not from a stream that had already failed.
    in.clear();
    EXPECT_EQ(ReadStreamContents(in), "");  // the whole read keeps its cap
  }
}

// A failed stream can't report its position, so no size can be found. It has to read as empty,
// without the marker. An empty stream with limit 0 is still within its limit and gives no marker
// either.
TEST(ReadStreamContents, StreamsWithoutASizeReadEmpty) {
  std::istringstream failed("abc");
  failed.setstate(std::ios::failbit);
  EXPECT_EQ(ReadStreamContents(failed), "");
  // The state is cleared and set again, so the second call starts from the same failed state,
  // whatever the first call did to it.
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
  // The explicit length is needed because of the zero byte in the middle; built from the literal
  // alone, the string would end there. Line ends and the zero byte have to come back unchanged.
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
  // One stream object serves for the three refusals, and it must still be closed after the last of
  // them.
  std::ifstream in;
  EXPECT_FALSE(OpenRegularFile(folder.Path(), in));
  EXPECT_FALSE(OpenRegularFile(fifo, in));  // would block in open
  EXPECT_FALSE(OpenRegularFile(folder.Path() / "missing", in));
  EXPECT_FALSE(in.is_open());
}

}  // namespace
}  // namespace veldrin::res
