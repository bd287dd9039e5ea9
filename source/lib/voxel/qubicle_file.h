#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "csg/point.h"

namespace veldrin::voxel {

enum QubicleCompression : uint32_t { COMPRESSION_NONE = 0 };

// The 24 bytes that open a Qubicle file. Only `compression` matters: every
// file is read as RGBA with x mirrored.
struct QubicleHeader {
  uint32_t version = 0;
  uint32_t colorFormat = 0;
  uint32_t zAxisOrientation = 0;
  uint32_t compression = COMPRESSION_NONE;
  uint32_t visibilityMaskEncoded = 0;
  uint32_t matrixCount = 0;
};

// One named box of voxel words (byte 0 red .. byte 3 alpha; alpha 0 is an
// empty voxel). The word of (x, y, z) lies at x + size.x * (y + size.y * z),
// mirrored in x against the file.
class QubicleMatrix {
 public:
  explicit QubicleMatrix(std::string name = {});
  QubicleMatrix(const csg::Point<int, 3>& size, const csg::Point<int, 3>& position,
                std::string name);

  uint32_t At(int x, int y, int z) const;
  void Set(int x, int y, int z, uint32_t word);

  const csg::Point<int, 3>& GetSize() const { return size_; }
  const csg::Point<int, 3>& GetPosition() const { return position_; }
  const std::string& GetName() const { return name_; }
  const std::vector<uint32_t>& GetVoxels() const { return voxels_; }

  // Heap bytes of the name and the voxel words.
  size_t GetHeapSize() const;

 private:
  friend class QubicleFile;

  csg::Point<int, 3> size_;
  csg::Point<int, 3> position_;
  std::vector<uint32_t> voxels_;
  std::string name_;
};

// A read Qubicle file: its matrices by name. Pointers to matrices stay valid
// while the file lives.
class QubicleFile {
 public:
  explicit QubicleFile(std::string path);

  // Reads the header and every matrix. A compressed, truncated or
  // impossible file throws core::Exception and leaves the file as it was.
  std::istream& Read(std::istream& in);

  const QubicleMatrix* GetMatrix(const std::string& name) const;
  // In file order (duplicates dropped); the first is the file's main matrix.
  const std::vector<const QubicleMatrix*>& GetMatrices() const { return order_; }
  const std::string& GetPath() const { return path_; }

  // An estimate of everything the file holds, in bytes.
  size_t GetMemorySize() const;

 private:
  std::string path_;
  std::map<std::string, QubicleMatrix> matrices_;
  std::vector<const QubicleMatrix*> order_;
};

std::istream& operator>>(std::istream& in, QubicleFile& file);

}  // namespace veldrin::voxel
