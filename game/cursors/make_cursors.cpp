// Writes the game's default cursors into the folder it is given:
//   make_cursors <folder>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "game/cursors/cursors.h"
#include "game/write_file.h"

// Encodes both cursors in memory, then writes them into the folder, creating it first if needed.
// The exit code is 2 for a wrong argument count and 1 when the folder or a file fails.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_cursors <folder>\n");
    return 2;
  }
  namespace game = veldrin::game;
  const std::filesystem::path folder = argv[1];
  // With an error_code a failure is reported below instead of thrown; a folder that already exists
  // is no error.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "make_cursors: cannot create %s: %s\n", folder.c_str(),
                 error.message().c_str());
    return 1;
  }
  const struct {
    const char* file;
    std::string bytes;
  } cursors[] = {
      {"default.cur", game::WriteCursorFile(game::MakeDefaultCursor())},
      {"hover.cur", game::WriteCursorFile(game::MakeHoverCursor())},
  };
  // The first failed write ends the run, and files written before it stay.
  for (const auto& cursor : cursors) {
    if (!game::WriteFile(folder / cursor.file, cursor.bytes)) {
      std::fprintf(stderr, "make_cursors: cannot write %s\n", (folder / cursor.file).c_str());
      return 1;
    }
  }
  return 0;
}
