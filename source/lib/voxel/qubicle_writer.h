#pragma once

// Writes Qubicle files. Header-only, so that the tests that include it
// need nothing more to link.

#include <cstdint>
#include <string>
#include <vector>

namespace veldrin::voxel {

// A matrix as the file stores it: words in file order (z outermost, then
// y, then x fastest), not mirrored. A word is byte 0 red .. byte 3 alpha;
// alpha 0 is an empty voxel.
struct FileMatrix {
  std::string name;
  int size[3];
  int position[3];
  std::vector<uint32_t> words;
};

// Appends the little-endian bytes of one word.
inline void AppendWord(std::string& out, uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>(word >> shift & 0xff));
}

// The bytes of an uncompressed Qubicle file (or one with another
// compression word, which readers refuse).
inline std::string WriteQubicle(const std::vector<FileMatrix>& matrices, uint32_t compression = 0) {
  std::string out;
  for (uint32_t word : {257u, 0u, 0u, compression, 0u, static_cast<uint32_t>(matrices.size())}) {
    AppendWord(out, word);
  }
  for (const FileMatrix& matrix : matrices) {
    out.push_back(static_cast<char>(matrix.name.size()));
    out += matrix.name;
    for (int v : matrix.size) AppendWord(out, static_cast<uint32_t>(v));
    for (int v : matrix.position) AppendWord(out, static_cast<uint32_t>(v));
    for (uint32_t word : matrix.words) AppendWord(out, word);
  }
  return out;
}

}  // namespace veldrin::voxel
