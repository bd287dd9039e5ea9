/*
 * Reads the block and walker models back from the mods folder and checks their sizes, filled
 * voxels and a few colours, so a build that writes a wrong shape fails here.
 */
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "lib/voxel/qubicle_file.h"

namespace veldrin::game::testing {
namespace {

// The models the build wrote into the game, read back as the engine reads
// them (x mirrored against the file).
voxel::QubicleFile ReadModel(const std::string& name) {
  const std::string path = std::string(VELDRIN_GAME_MODS) + "/brindlemoor/models/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  voxel::QubicleFile file(path);
  in >> file;
  return file;
}

int Visible(const voxel::QubicleMatrix& matrix) {
  int count = 0;
  // The top byte of a voxel word is zero for an empty cell, so each filled one adds 1.
  for (uint32_t word : matrix.GetVoxels()) count += (word >> 24) != 0;
  return count;
}

TEST(GameModels, BlockIsAFullCubeWithAMossyTop) {
  const voxel::QubicleFile file = ReadModel("block.qb");
  const voxel::QubicleMatrix* block = file.GetMatrix("block");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->GetSize(), (csg::Point<int, 3>(3, 3, 3)));
  EXPECT_EQ(Visible(*block), 27);
  EXPECT_NE(block->At(1, 2, 1), block->At(1, 1, 1)) << "the top differs from the body";
  // Two body cells away from the top layer, y = 2, must share one colour.
  EXPECT_EQ(block->At(0, 0, 0), block->At(2, 1, 2));
}

TEST(GameModels, WalkerStandsOnTwoLegs) {
  const voxel::QubicleFile file = ReadModel("walker.qb");
  ASSERT_EQ(file.GetMatrices().size(), 1u);
  const voxel::QubicleMatrix& body = *file.GetMatrices().front();
  EXPECT_EQ(body.GetName(), "body");
  EXPECT_EQ(body.GetSize(), (csg::Point<int, 3>(5, 9, 3)));
  int feet = 0;
  // Looks at the 5 x 3 cells of the bottom layer; two filled ones mean one voxel per leg.
  for (int x = 0; x < 5; ++x)
    for (int z = 0; z < 3; ++z) feet += (body.At(x, 0, z) >> 24) != 0;
  EXPECT_EQ(feet, 2);
  // The middle column of the topmost of nine layers, y = 8.
  EXPECT_NE(body.At(2, 8, 1) >> 24, 0u) << "a head on top";
}

}  // namespace
}  // namespace veldrin::game::testing
