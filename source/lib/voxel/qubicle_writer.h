#pragma once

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
void AppendWord(std::string& out, uint32_t word);

// The bytes of an uncompressed Qubicle file (or one with another
// compression word, which readers refuse).
std::string WriteQubicle(const std::vector<FileMatrix>& matrices, uint32_t compression = 0);

}  // namespace veldrin::voxel
