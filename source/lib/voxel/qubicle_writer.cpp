/*
 * Serialises matrices into a byte string: six header words, then for each matrix a one-byte name
 * length, the name, the size, the position and the words in the order given.
 */
#include "lib/voxel/qubicle_writer.h"

namespace veldrin::voxel {

// Low byte first: 257 is appended as 1, 1, 0, 0.
void AppendWord(std::string& out, uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>(word >> shift & 0xff));
}

std::string WriteQubicle(const std::vector<FileMatrix>& matrices, uint32_t compression) {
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
