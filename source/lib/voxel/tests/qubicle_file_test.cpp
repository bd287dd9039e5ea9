/*
 * Exercises the Qubicle reader on files built in memory: WriteQubicle turns matrix descriptions
 * into bytes, Read parses them, and the tests compare the resulting matrices with what went in.
 * Voxel words are picked so that a value tells where in the file it stood, which makes the
 * reader's mirroring in x visible. Later tests cover malformed input, direct use of QubicleMatrix,
 * its range checks and the memory figure.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>

#include "core/assert.h"
#include "core/exception.h"
#include "core/tests/failed_checks.h"
#include "lib/voxel/qubicle_file.h"
#include "lib/voxel/tests/qubicle_writer.h"

namespace veldrin::voxel {
namespace {

using test::FileMatrix;
using test::WriteQubicle;

// Goes through the stream operator, while the bad-file test calls the Read method itself. No file
// is opened for the path; it is a label that NamesAndDuplicates reads back.
QubicleFile Read(const std::string& bytes) {
  QubicleFile file("mod/models/x.qb");
  std::istringstream in(bytes);
  in >> file;
  return file;
}

// The file's row a, b, c is stored as c, b, a, so x = 0 holds the last word. A row one voxel wide
// is its own mirror image.
TEST(QubicleFile, MirrorsRowsInX) {
  const uint32_t a = 0xff0000ffu, b = 0xff00ff00u, c = 0xffff0000u;
  const QubicleFile file = Read(
      WriteQubicle({{"row", {3, 1, 1}, {0, 0, 0}, {a, b, c}}, {"one", {1, 1, 1}, {0, 0, 0}, {b}}}));
  const QubicleMatrix* row = file.GetMatrix("row");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->At(0, 0, 0), c);
  EXPECT_EQ(row->At(1, 0, 0), b);
  EXPECT_EQ(row->At(2, 0, 0), a);
  const QubicleMatrix* one = file.GetMatrix("one");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->GetVoxels(), std::vector<uint32_t>{b});
}

TEST(QubicleFile, KeepsSizePositionAndLayout) {
  // 2 x 2 x 2, word = file index, so the stored index shows the mirroring.
  std::vector<uint32_t> words;
  // The low bits carry the index, and the high byte is non-zero so that word 0 differs from an
  // unset voxel.
  for (uint32_t i = 0; i < 8; ++i) words.push_back(0x01000000u | i);
  const QubicleFile file = Read(WriteQubicle({{"m", {2, 2, 2}, {5, -1, 2}, words}}));
  const QubicleMatrix& m = *file.GetMatrix("m");
  EXPECT_EQ(m.GetSize(), csg::Point3i(2, 2, 2));
  EXPECT_EQ(m.GetPosition(), csg::Point3i(5, -1, 2));
  for (int z = 0; z < 2; ++z) {
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 2; ++x) {
        // Only x is mirrored. Voxel (0, 1, 1) comes from index 1 + 2 * (1 + 2) = 7, the last word,
        // and (1, 0, 0) from index 0.
        const uint32_t fileIndex = (1 - x) + 2 * (y + 2 * z);
        EXPECT_EQ(m.At(x, y, z), 0x01000000u | fileIndex) << x << y << z;
      }
    }
  }
}

// Five matrices go in and four come out, as the second "a" is dropped. The empty name can be
// looked up like the others, and a matrix with a zero side is kept without voxels.
TEST(QubicleFile, NamesAndDuplicates) {
  const QubicleFile file =
      Read(WriteQubicle({{"", {1, 1, 1}, {0, 0, 0}, {1}},
                         {"a", {1, 1, 1}, {0, 0, 0}, {2}},
                         {"a", {1, 1, 1}, {0, 0, 0}, {3}},
                         {std::string("b\0junk", 6), {1, 1, 1}, {0, 0, 0}, {4}},
                         {"c", {0, 4, 4}, {0, 0, 0}, {}}}));
  EXPECT_EQ(file.GetMatrix("")->At(0, 0, 0), 1u);
  EXPECT_EQ(file.GetMatrix("a")->At(0, 0, 0), 2u);  // the first of a name stays
  EXPECT_EQ(file.GetMatrix("b")->At(0, 0, 0), 4u);  // a zero byte ends the name
  EXPECT_TRUE(file.GetMatrix("c")->GetVoxels().empty());
  // The list keeps the file's order: the unnamed matrix first, "c" last.
  ASSERT_EQ(file.GetMatrices().size(), 4u);
  EXPECT_EQ(file.GetMatrices().front()->GetName(), "");
  EXPECT_EQ(file.GetMatrices().back()->GetName(), "c");
  EXPECT_EQ(file.GetMatrix("missing"), nullptr);
  EXPECT_EQ(file.GetPath(), "mod/models/x.qb");
}

TEST(QubicleFile, EmptyFileHasNoMatrices) {
  // With a matrix count of zero nothing is read past the header, so the extra text cannot cause a
  // failure.
  const QubicleFile file = Read(WriteQubicle({}) + "trailing bytes are ignored");
  EXPECT_TRUE(file.GetMatrices().empty());
  EXPECT_EQ(file.GetMatrix(""), nullptr);
}

TEST(QubicleFile, BadFilesFailWithoutMatrices) {
  // The base for the damaged variants. Bytes 20 to 23 hold the matrix count, which one case
  // overwrites with 5 although a single matrix follows.
  const std::string good = WriteQubicle({{"m", {2, 1, 1}, {0, 0, 0}, {1, 2}}});
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // In the 4096-cubed case the voxel count is 2^36, which a 32-bit product would wrap to 0; the
  // expected message needs the size computed wider than that and checked against the data present.
  const Case cases[] = {
      {"compressed", WriteQubicle({{"m", {1, 1, 1}, {0, 0, 0}, {1}}}, 1),
       "header.compression == COMPRESSION_NONE"},
      {"short header", good.substr(0, 10), "ends before its data is complete"},
      {"short voxels", good.substr(0, good.size() - 1), "ends before its data is complete"},
      {"size beyond the data", WriteQubicle({{"m", {4096, 4096, 4096}, {0, 0, 0}, {1}}}),
       "ends before its data is complete"},
      {"negative size", WriteQubicle({{"m", {-1, 1, 1}, {0, 0, 0}, {}}}), "negative size"},
      {"count beyond the data", good.substr(0, 20) + std::string("\x05\0\0\0", 4) + good.substr(24),
       "ends before its data is complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QubicleFile file("mod/bad.qb");
    // A good read first, so that the failing one has contents it could spoil. The temporary stream
    // lives until the end of this statement.
    file.Read(*std::make_unique<std::istringstream>(good));
    std::istringstream in(c.bytes);
    try {
      file.Read(in);
      ADD_FAILURE() << "no failure";
    } catch (const core::Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // The file keeps what it held before the failed read.
    ASSERT_NE(file.GetMatrix("m"), nullptr);
    // The good row is 1, 2 in the file, so mirrored x = 0 holds 2.
    EXPECT_EQ(file.GetMatrix("m")->At(0, 0, 0), 2u);
  }
}

// A new matrix holds 2 * 3 * 4 = 24 zero words.
TEST(QubicleMatrix, ConstructionAndAccess) {
  QubicleMatrix m(csg::Point3i(2, 3, 4), csg::Point3i(1, 2, 3), "m");
  EXPECT_EQ(m.GetVoxels(), std::vector<uint32_t>(24, 0));
  m.Set(1, 2, 3, 0x01020304u);
  EXPECT_EQ(m.At(1, 2, 3), 0x01020304u);
  // x runs fastest, then y, then z: 1 + 2 * (2 + 3 * 3) = 23, the last of the 24 words.
  EXPECT_EQ(m.GetVoxels()[1 + 2 * (2 + 3 * 3)], 0x01020304u);
  const QubicleMatrix copy = m;
  EXPECT_EQ(copy.At(1, 2, 3), 0x01020304u);
  EXPECT_EQ(QubicleMatrix("e").GetSize(), csg::Point3i(0, 0, 0));
}

TEST(QubicleMatrix, AccessOutsideIsReported) {
  // The check throws, so the access after it never runs.
  veldrin::testing::FailedChecks checks(veldrin::testing::FailedChecks::Then::Throw);
  QubicleMatrix m(csg::Point3i(2, 2, 2), csg::Point3i(0, 0, 0), "m");
  // Gives the failed check's text, or an empty string when nothing was thrown. Searching the empty
  // string finds nothing, so an access that passes unchecked fails the test as well.
  const auto failure = [](const std::function<void()>& access) {
    try {
      access();
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // Each access has one coordinate out of range, so the text found must come from that axis's own
  // check.
  EXPECT_NE(failure([&] { m.At(2, 0, 0); }).find("x >= 0 && x < size_.x"), std::string::npos);
  EXPECT_NE(failure([&] { m.Set(0, -1, 0, 1); }).find("y >= 0 && y < size_.y"), std::string::npos);
  EXPECT_NE(failure([&] { m.At(0, 0, 5); }).find("z >= 0 && z < size_.z"), std::string::npos);
}

TEST(QubicleFile, MemoryFigureGrowsWithVoxels) {
  const QubicleFile small = Read(WriteQubicle({{"m", {1, 1, 1}, {0, 0, 0}, {1}}}));
  const QubicleFile large =
      Read(WriteQubicle({{"m", {10, 10, 10}, {0, 0, 0}, std::vector<uint32_t>(1000, 1)}}));
  // The large matrix has 999 more voxels of 4 bytes each, 3996 bytes; the bound is a minimum,
  // which leaves room for other overhead.
  EXPECT_GE(large.GetMemorySize(), small.GetMemorySize() + 999 * 4);
}

}  // namespace
}  // namespace veldrin::voxel
