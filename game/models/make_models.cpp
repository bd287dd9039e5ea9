// Writes the test game's models into the folder it is given:
//   make_models <folder>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "game/models/models.h"
#include "game/write_file.h"

// Builds the walker and the block, encodes them as Qubicle files in memory and writes them into
// the folder. The exit code is 2 for a wrong argument count and 1 when the folder or a file fails.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_models <folder>\n");
    return 2;
  }
  namespace game = veldrin::game;
  const std::filesystem::path folder = argv[1];
  // Passing an error_code keeps create_directories from throwing, so the failure can be printed
  // with the folder's name.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "make_models: cannot create %s: %s\n", folder.c_str(),
                 error.message().c_str());
    return 1;
  }
  const struct {
    const char* file;
    std::string bytes;
  } models[] = {
      {"walker.qb", veldrin::voxel::WriteQubicle(game::MakeWalker())},
      {"block.qb", veldrin::voxel::WriteQubicle(game::MakeBlock())},
  };
  // Stops at the first failed write; a model already written stays on disk.
  for (const auto& model : models) {
    if (!game::WriteFile(folder / model.file, model.bytes)) {
      std::fprintf(stderr, "make_models: cannot write %s\n", (folder / model.file).c_str());
      return 1;
    }
  }
  return 0;
}
