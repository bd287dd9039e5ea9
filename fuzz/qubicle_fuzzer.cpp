// Qubicle files into the reader, and every matrix read into the brushes.
// A file that fails to read leaves the one read before it as it was.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/exception.h"
#include "csg/region.h"
#include "fuzz_support.h"
#include "lib/voxel/qubicle_brush.h"
#include "lib/voxel/qubicle_file.h"

namespace voxel = veldrin::voxel;
using veldrin::fuzz::Fault;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  veldrin::fuzz::SetUpProcess();
  return 0;
}

namespace {

// A one-matrix file, read before each input so that a failed read can be
// seen to keep it.
const std::string& EarlierBytes() {
  static const std::string bytes = [] {
    std::string file(24, '\0');
    file[20] = 1;                         // one matrix
    file += std::string("\x01m", 2);      // its name
    for (int word = 0; word < 6; ++word)  // 1 x 1 x 1 at the origin
      file += std::string(word < 3 ? "\x01\0\0\0" : "\0\0\0\0", 4);
    return file + std::string("\x10\x20\x30\xff", 4);
  }();
  return bytes;
}

void Read(voxel::QubicleFile& file, const std::string& bytes) {
  std::istringstream in(bytes);
  file.Read(in);
}

void Paint(const voxel::QubicleMatrix* matrix) {
  for (int detail = 0; detail < 2; ++detail) {
    voxel::QubicleBrush brush(matrix, detail);
    brush.PaintOnce();
    brush.SetPaintMode(voxel::QubicleBrush::Opaque).SetPositionMode(0);
    brush.SetNormal(veldrin::csg::Point3i(1, 0, 0)).SetClipWhitespace(true);
    brush.PaintOnce();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  voxel::QubicleFile file("fuzz.qb");
  Read(file, EarlierBytes());
  const std::vector<uint32_t> earlier = file.GetMatrix("m")->GetVoxels();
  try {
    Read(file, bytes);
  } catch (const veldrin::core::Exception&) {
    if (file.GetMatrices().size() != 1 || !file.GetMatrix("m") ||
        file.GetMatrix("m")->GetVoxels() != earlier)
      Fault("a failed read changed the file");
    return 0;
  }
  if (!file.GetMatrices().empty()) voxel::QubicleBrush(file).PaintOnce();
  for (const voxel::QubicleMatrix* matrix : file.GetMatrices()) Paint(matrix);
  return 0;
}
