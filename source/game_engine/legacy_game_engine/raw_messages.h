#pragma once

#include <cstdint>
#include <vector>

#include "game_engine/input.h"

namespace veldrin::game_engine {

// Windows-style window messages made from the window library's events,
// since GLFW has no message hook: the browser takes its keyboard and mouse
// input from these alone. Each call returns the messages of one event, in
// the order the window procedure would have seen them; the caller hands
// them on before the event's own handler. Key codes in wparam are virtual
// keys; coordinates are packed as two 16-bit words (x low).
class RawMessages {
 public:
  enum Message : uint32_t {
    kMouseMove = 0x200,
    kLeftDown = 0x201,
    kLeftUp = 0x202,
    kRightDown = 0x204,
    kRightUp = 0x205,
    kMiddleDown = 0x207,
    kMiddleUp = 0x208,
    kWheel = 0x20A,
    kExtraDown = 0x20B,
    kExtraUp = 0x20C,
    kKeyDown = 0x100,
    kKeyUp = 0x101,
    kChar = 0x102,
    kSysKeyDown = 0x104,
    kSysKeyUp = 0x105,
    kSysChar = 0x106,
    kMouseLeave = 0x2A3,
  };

  // The virtual key of a GLFW key code; 0 when it has none.
  static uint32_t VirtualKey(int glfwKey);

  // action: GLFW's release 0, press 1, repeat 2. Repeats are kept.
  std::vector<RawInput> Key(int key, int scancode, int action, int mods);
  // One message per UTF-16 unit of the character.
  std::vector<RawInput> Char(uint32_t codepoint);
  // Window coordinates.
  std::vector<RawInput> Move(double x, double y);
  // GLFW buttons 0 to 4 (left, right, middle, two extra); others have none.
  std::vector<RawInput> Button(int button, int action, int mods);
  // The wheel message carries screen coordinates: the caller adds the
  // window's position.
  std::vector<RawInput> Wheel(double dy, int screenX, int screenY);
  std::vector<RawInput> Leave();

 private:
  uint64_t ButtonFlags() const;
  static uint64_t Coordinates(int x, int y);

  int _mods = 0;  // GLFW modifier bits as the keys left them
  bool _buttons[5] = {false, false, false, false, false};
  int _x = 0, _y = 0;
};

}  // namespace veldrin::game_engine
