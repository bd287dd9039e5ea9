// Writes the test game's models into the folder it is given:
//   make_models <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "game/models/models.h"

namespace {

// Through a temporary beside the file, so a broken run leaves no half file.
bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_models <folder>\n");
    return 2;
  }
  namespace game = veldrin::game;
  const std::filesystem::path folder = argv[1];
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
  for (const auto& model : models) {
    if (!WriteFile(folder / model.file, model.bytes)) {
      std::fprintf(stderr, "make_models: cannot write %s\n", (folder / model.file).c_str());
      return 1;
    }
  }
  return 0;
}
