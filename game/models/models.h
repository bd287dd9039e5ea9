#pragma once

#include <vector>

#include "lib/voxel/qubicle_writer.h"

namespace veldrin::game {

// The test game's models, drawn voxel by voxel. Sizes are x (width), y
// (height), z (depth); the front is z = 0.
std::vector<voxel::FileMatrix> MakeWalker();
std::vector<voxel::FileMatrix> MakeBlock();

}  // namespace veldrin::game
