#pragma once

#include <array>
#include <cstdint>

namespace veldrin::game_engine {

// The window's input, as the renderer keeps it and hands it on after every
// change. Field names are the ones scripts see. Everything starts zeroed.
struct MouseInput {
  int wheel = 0;  // steps of the current event
  int x = 0;      // relative to the main camera's viewport
  int y = 0;
  int dx = 0;  // since the previous move
  int dy = 0;
  int drag_start_x = 0;  // -1 while no button is down
  int drag_start_y = 0;
  bool dragging = false;
  bool in_client_area = false;
  std::array<bool, 16> up{};  // released in this event
  std::array<bool, 16> down{};
  std::array<bool, 16> buttons{};  // held
};

struct KeyboardInput {
  int key = 0;   // window-library key code; joystick buttons are 2000 + index
  int mods = 0;  // shift 1, control 2, alt 4, super 8
  bool down = false;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool super = false;
  std::array<bool, 36> joystick_up{};  // since the previous poll
  std::array<bool, 36> joystick_down{};
  std::array<bool, 36> joystick_buttons{};
};

// One window message, as the window procedure saw it.
struct RawInput {
  uint32_t msg = 0;
  uint64_t wparam = 0;
  uint64_t lparam = 0;
};

struct Input {
  enum Type : int { MOUSE = 1, KEYBOARD = 2, RAW_INPUT = 4 };

  int type = 0;  // of the last event
  MouseInput mouse;
  KeyboardInput keyboard;
  RawInput raw_input;
  bool focused = false;
};

}  // namespace veldrin::game_engine
