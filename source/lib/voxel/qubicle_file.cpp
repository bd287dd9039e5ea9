/*
 * Reads Qubicle files into named matrices and looks them up. QubicleFile::Read drives a Reader
 * through the stream: the header first, then one ReadMatrix for each matrix announced, which reads
 * the words in slices and mirrors every row in x. Results gather in local containers and replace
 * the file's own only after the last matrix is read, so a throw from Reader::Fail leaves the old
 * content. matrices_ owns the matrices and order_ points into it, so the two must be replaced
 * together.
 */
#include "lib/voxel/qubicle_file.h"

#include <algorithm>
#include <limits>

#include "core/assert.h"
#include "core/exception.h"

namespace veldrin::voxel {
namespace {

// Words are read in slices, so a size that the data cannot fill fails at
// the end of the data instead of allocating what the header claims.
constexpr size_t kSliceWords = 1 << 16;

class Reader {
 public:
  // Keeps references only, so the stream and the path must outlive the reader.
  Reader(std::istream& in, const std::string& path) : in_(in), path_(path) {}

  void Bytes(char* out, size_t count) {
    // A short read sets the stream's failbit and ends in an exception, so callers never go on with
    // partly filled bytes.
    if (!in_.read(out, static_cast<std::streamsize>(count)))
      Fail("ends before its data is complete");
  }
  uint32_t Word() {
    unsigned char bytes[4];
    Bytes(reinterpret_cast<char*>(bytes), 4);
    // Low byte first, whatever the host's order. Byte 3 is widened before the shift because 0x80
    // or more shifted by 24 does not fit an int.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  }
  int32_t SignedWord() { return static_cast<int32_t>(Word()); }
  uint8_t Byte() {
    char byte;
    Bytes(&byte, 1);
    return static_cast<uint8_t>(byte);
  }

  void Words(std::vector<uint32_t>& out, size_t count) {
    out.clear();
    std::vector<unsigned char> slice;
    // A count of 100000 is read as 65536 and then 34464 words; a count of 0 reads nothing.
    while (out.size() < count) {
      const size_t words = std::min(kSliceWords, count - out.size());
      slice.resize(words * 4);
      Bytes(reinterpret_cast<char*>(slice.data()), slice.size());
      for (size_t i = 0; i < words; ++i) {
        const unsigned char* b = &slice[i * 4];
        out.push_back(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
      }
    }
  }

  [[noreturn]] void Fail(const std::string& why) const {
    throw core::Exception("qubicle file " + path_ + " " + why);
  }

 private:
  std::istream& in_;
  const std::string& path_;
};

QubicleHeader ReadHeader(Reader& reader) {
  QubicleHeader header;
  // The reads must keep this order, which is the order of the words in the file.
  header.version = reader.Word();
  header.colorFormat = reader.Word();
  header.zAxisOrientation = reader.Word();
  header.compression = reader.Word();
  header.visibilityMaskEncoded = reader.Word();
  header.matrixCount = reader.Word();
  return header;
}

size_t VoxelCount(const csg::Point<int, 3>& size, const Reader& reader) {
  // Signs are checked before the casts below, which would turn a side of -1 into 2^64 - 1.
  if (size.x < 0 || size.y < 0 || size.z < 0) reader.Fail("has a matrix of negative size");
  const uint64_t count =
      static_cast<uint64_t>(size.x) * static_cast<uint64_t>(size.y) * static_cast<uint64_t>(size.z);
  if (count > std::numeric_limits<size_t>::max() / 4) reader.Fail("has a matrix too large to hold");
  return static_cast<size_t>(count);
}

struct MatrixRecord {
  std::string name;
  csg::Point<int, 3> size;
  csg::Point<int, 3> position;
  std::vector<uint32_t> voxels;
};

MatrixRecord ReadMatrix(Reader& reader, const QubicleHeader& header) {
  // The length is a single byte, so at most 255 bytes land in this buffer.
  char name[256];
  const uint8_t nameLength = reader.Byte();
  reader.Bytes(name, nameLength);
  MatrixRecord record;
  // The name stops at its first NUL, but all nameLength bytes were consumed, which leaves the
  // stream at the size fields.
  record.name.assign(name, std::find(name, name + nameLength, '\0'));
  csg::Point<int, 3>& size = record.size;
  csg::Point<int, 3>& position = record.position;
  size.x = reader.SignedWord();
  size.y = reader.SignedWord();
  size.z = reader.SignedWord();
  position.x = reader.SignedWord();
  position.y = reader.SignedWord();
  position.z = reader.SignedWord();
  if (header.compression != COMPRESSION_NONE) reader.Fail("header.compression == COMPRESSION_NONE");
  const size_t count = VoxelCount(size, reader);
  std::vector<uint32_t>& voxels = record.voxels;
  reader.Words(voxels, count);
  // Stored mirrored in x: each file row is reversed.
  for (size_t row = 0; size.x > 0 && row < count; row += size.x) {
    // A row a, b, c becomes c, b, a: the voxel at x in the file ends up at size.x - 1 - x.
    std::reverse(voxels.begin() + row, voxels.begin() + row + size.x);
  }
  return record;
}

}  // namespace

QubicleMatrix::QubicleMatrix(std::string name)
    : size_(0, 0, 0), position_(0, 0, 0), name_(std::move(name)) {}

QubicleMatrix::QubicleMatrix(const csg::Point<int, 3>& size, const csg::Point<int, 3>& position,
                             std::string name)
    : size_(size), position_(position), name_(std::move(name)) {
  ASSERT(size.x >= 0 && size.y >= 0 && size.z >= 0);
  // Word 0 is an empty voxel, so a new matrix paints nothing until Set is called. A side of 0
  // gives no words, however long the others.
  voxels_.assign(static_cast<size_t>(size.x) * size.y * size.z, 0);
}

uint32_t QubicleMatrix::At(int x, int y, int z) const {
  ASSERT(x >= 0 && x < size_.x);
  ASSERT(y >= 0 && y < size_.y);
  ASSERT(z >= 0 && z < size_.z);
  // In a 2 x 2 x 3 matrix, voxel (1, 0, 2) is word 1 + 2 * (0 + 2 * 2) = 9.
  return voxels_[x + static_cast<size_t>(size_.x) * (y + static_cast<size_t>(size_.y) * z)];
}

void QubicleMatrix::Set(int x, int y, int z, uint32_t word) {
  ASSERT(x >= 0 && x < size_.x);
  ASSERT(y >= 0 && y < size_.y);
  ASSERT(z >= 0 && z < size_.z);
  voxels_[x + static_cast<size_t>(size_.x) * (y + static_cast<size_t>(size_.y) * z)] = word;
}

size_t QubicleMatrix::GetHeapSize() const {
  return name_.capacity() + voxels_.capacity() * sizeof(uint32_t);
}

QubicleFile::QubicleFile(std::string path) : path_(std::move(path)) {}

std::istream& QubicleFile::Read(std::istream& in) {
  Reader reader(in, path_);
  const QubicleHeader header = ReadHeader(reader);
  std::map<std::string, QubicleMatrix> matrices;
  std::vector<std::string> order;
  for (uint32_t i = 0; i < header.matrixCount; ++i) {
    MatrixRecord record = ReadMatrix(reader, header);
    QubicleMatrix matrix(record.name);
    // Set directly instead of through the sizing constructor, so the words are moved in without a
    // zeroed array being built first.
    matrix.size_ = record.size;
    matrix.position_ = record.position;
    matrix.voxels_ = std::move(record.voxels);
    std::string name = std::move(record.name);
    // The first matrix of a name wins; a later one is read and dropped.
    if (matrices.emplace(name, std::move(matrix)).second) order.push_back(std::move(name));
  }
  // The first change to the file itself. The old matrices are destroyed here, so pointers taken
  // before a second Read no longer hold.
  matrices_ = std::move(matrices);
  order_.clear();
  // Pointers are taken only now, from the map that keeps the matrices. Each name in order was
  // emplaced, so at() finds it.
  for (const std::string& name : order) order_.push_back(&matrices_.at(name));
  return in;
}

const QubicleMatrix* QubicleFile::GetMatrix(const std::string& name) const {
  const auto found = matrices_.find(name);
  return found == matrices_.end() ? nullptr : &found->second;
}

size_t QubicleFile::GetMemorySize() const {
  // A map node holds the pair and three pointers and a colour word.
  constexpr size_t kNodeOverhead = 4 * sizeof(void*);
  size_t bytes = sizeof(*this) + path_.capacity() + order_.capacity() * sizeof(void*);
  for (const auto& [name, matrix] : matrices_) {
    // The key and the matrix's own name are separate strings, so the name's capacity is counted
    // twice, once here and once in GetHeapSize.
    bytes += kNodeOverhead + sizeof(std::pair<const std::string, QubicleMatrix>) + name.capacity() +
             matrix.GetHeapSize();
  }
  return bytes;
}

std::istream& operator>>(std::istream& in, QubicleFile& file) { return file.Read(in); }

}  // namespace veldrin::voxel
