#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct GLFWwindow;

namespace veldrin::game_engine {

// The sizes the window offers its window manager to choose from.
constexpr std::array<int, 7> kWindowIconSizes = {16, 32, 48, 64, 96, 128, 256};

// One square picture of the game window's icon: straight RGBA, rows top
// first.
struct WindowIconImage {
  int size = 0;
  std::vector<uint8_t> rgba;
};

// The icon drawn in code at each of kWindowIconSizes, smallest first; no
// picture file is shipped for it.
std::vector<WindowIconImage> DrawWindowIcon();

// Gives the window every size of the icon.
void SetWindowIcon(GLFWwindow* window);

}  // namespace veldrin::game_engine
