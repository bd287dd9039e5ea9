#pragma once

// The tests' name for the Qubicle writer, which the game's model generator
// shares.
#include "lib/voxel/qubicle_writer.h"

namespace veldrin::voxel::test {

using voxel::AppendWord;
using voxel::FileMatrix;
using voxel::WriteQubicle;

}  // namespace veldrin::voxel::test
