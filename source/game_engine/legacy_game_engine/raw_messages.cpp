/*
 * Translates GLFW input events into window messages with packed wparam and lparam words. The
 * object remembers modifiers, held buttons and the last pointer position, because a GLFW event
 * carries only part of what a message needs. Key and Button update the modifiers that Char, Move
 * and Wheel read, and Move records the position that Button reports. Events therefore have to be
 * fed in the order they happened, including those that yield no message.
 */
#include "game_engine/legacy_game_engine/raw_messages.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

namespace veldrin::game_engine {
namespace {

struct KeyRow {
  int glfw;
  uint32_t vk;
  bool extended;  // the lparam's bit 24, as a PC keyboard sets it
};

// The keys whose virtual key is not their own code.
constexpr KeyRow kKeys[] = {
    {GLFW_KEY_SPACE, 0x20, false},
    {GLFW_KEY_APOSTROPHE, 0xDE, false},
    {GLFW_KEY_COMMA, 0xBC, false},
    {GLFW_KEY_MINUS, 0xBD, false},
    {GLFW_KEY_PERIOD, 0xBE, false},
    {GLFW_KEY_SLASH, 0xBF, false},
    {GLFW_KEY_SEMICOLON, 0xBA, false},
    {GLFW_KEY_EQUAL, 0xBB, false},
    {GLFW_KEY_LEFT_BRACKET, 0xDB, false},
    {GLFW_KEY_BACKSLASH, 0xDC, false},
    {GLFW_KEY_RIGHT_BRACKET, 0xDD, false},
    {GLFW_KEY_GRAVE_ACCENT, 0xC0, false},
    {GLFW_KEY_WORLD_2, 0xE2, false},
    {GLFW_KEY_ESCAPE, 0x1B, false},
    {GLFW_KEY_ENTER, 0x0D, false},
    {GLFW_KEY_TAB, 0x09, false},
    {GLFW_KEY_BACKSPACE, 0x08, false},
    {GLFW_KEY_INSERT, 0x2D, true},
    {GLFW_KEY_DELETE, 0x2E, true},
    {GLFW_KEY_RIGHT, 0x27, true},
    {GLFW_KEY_LEFT, 0x25, true},
    {GLFW_KEY_DOWN, 0x28, true},
    {GLFW_KEY_UP, 0x26, true},
    {GLFW_KEY_PAGE_UP, 0x21, true},
    {GLFW_KEY_PAGE_DOWN, 0x22, true},
    {GLFW_KEY_HOME, 0x24, true},
    {GLFW_KEY_END, 0x23, true},
    {GLFW_KEY_CAPS_LOCK, 0x14, false},
    {GLFW_KEY_SCROLL_LOCK, 0x91, false},
    {GLFW_KEY_NUM_LOCK, 0x90, true},
    {GLFW_KEY_PRINT_SCREEN, 0x2C, true},
    {GLFW_KEY_PAUSE, 0x13, false},
    {GLFW_KEY_KP_DECIMAL, 0x6E, false},
    {GLFW_KEY_KP_DIVIDE, 0x6F, true},
    {GLFW_KEY_KP_MULTIPLY, 0x6A, false},
    {GLFW_KEY_KP_SUBTRACT, 0x6D, false},
    {GLFW_KEY_KP_ADD, 0x6B, false},
    {GLFW_KEY_KP_ENTER, 0x0D, true},
    {GLFW_KEY_KP_EQUAL, 0x92, false},
    {GLFW_KEY_LEFT_SHIFT, 0x10, false},
    {GLFW_KEY_RIGHT_SHIFT, 0x10, false},
    {GLFW_KEY_LEFT_CONTROL, 0x11, false},
    {GLFW_KEY_RIGHT_CONTROL, 0x11, true},
    {GLFW_KEY_LEFT_ALT, 0x12, false},
    {GLFW_KEY_RIGHT_ALT, 0x12, true},
    {GLFW_KEY_LEFT_SUPER, 0x5B, true},
    {GLFW_KEY_RIGHT_SUPER, 0x5C, true},
    {GLFW_KEY_MENU, 0x5D, true},
};

// Null means the key has no row. That is normal for letters, digits, function keys and keypad
// digits, which VirtualKey computes, and none of them is extended.
const KeyRow* FindKey(int key) {
  for (const KeyRow& row : kKeys)
    if (row.glfw == key) return &row;
  return nullptr;
}

// Left and right keys share one bit; 0 means the key is no modifier.
int ModifierBit(int key) {
  switch (key) {
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT:
      return GLFW_MOD_SHIFT;
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL:
      return GLFW_MOD_CONTROL;
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT:
      return GLFW_MOD_ALT;
    case GLFW_KEY_LEFT_SUPER:
    case GLFW_KEY_RIGHT_SUPER:
      return GLFW_MOD_SUPER;
    default:
      return 0;
  }
}

// Bits of the low word of a mouse message's wparam.
constexpr uint64_t kMkLeft = 0x1, kMkRight = 0x2, kMkShift = 0x4, kMkControl = 0x8,
                   kMkMiddle = 0x10, kMkExtra1 = 0x20, kMkExtra2 = 0x40;
constexpr int kWheelDelta = 120;

}  // namespace

// GLFW's codes for digits and letters are their ASCII values, which are also the virtual keys.
// Function and keypad keys are offsets from a base: F5 gives 0x70 + 4 = 0x74 and keypad 7 gives
// 0x67. The rest comes from the table.
uint32_t RawMessages::VirtualKey(int key) {
  if ((key >= GLFW_KEY_0 && key <= GLFW_KEY_9) || (key >= GLFW_KEY_A && key <= GLFW_KEY_Z))
    return uint32_t(key);
  if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F24) return 0x70 + uint32_t(key - GLFW_KEY_F1);
  if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9) return 0x60 + uint32_t(key - GLFW_KEY_KP_0);
  const KeyRow* row = FindKey(key);
  return row ? row->vk : 0;
}

std::vector<RawInput> RawMessages::Key(int key, int scancode, int action, int mods) {
  const int bit = ModifierBit(key);
  // A modifier's own event carries the state before it; the messages after
  // it see the new one.
  _mods = (mods & ~bit) | (action == GLFW_RELEASE ? 0 : bit);
  const uint32_t vk = VirtualKey(key);
  // Returns only after _mods is updated, so a key without a virtual key still leaves the modifiers
  // right.
  if (vk == 0) return {};
  // The second test is for the release of Alt itself: _mods has already lost the bit, yet the
  // message must still be a system one.
  const bool alt = (_mods & GLFW_MOD_ALT) != 0 || bit == GLFW_MOD_ALT;
  const bool released = action == GLFW_RELEASE;
  const KeyRow* row = FindKey(key);
  // The low word is a repeat count of 1, since each GLFW repeat makes its own message. Only the
  // scancode's low byte fits; the extended bit comes from the table. Left arrow with scancode
  // 0x14B gives 0x014B0001 when pressed and 0xC14B0001 when released.
  uint64_t lparam = 1 | (uint64_t(scancode & 0xFF) << 16);
  if (row && row->extended) lparam |= uint64_t(1) << 24;
  if (alt) lparam |= uint64_t(1) << 29;
  // Bit 30 says the key was down before this event, which holds for repeats and releases; bit 31
  // marks the release.
  if (action != GLFW_PRESS) lparam |= uint64_t(1) << 30;
  if (released) lparam |= uint64_t(1) << 31;
  uint32_t msg = released ? kKeyUp : kKeyDown;
  if (alt) msg = released ? kSysKeyUp : kSysKeyDown;
  return {RawInput{msg, vk, lparam}};
}

std::vector<RawInput> RawMessages::Char(uint32_t codepoint) {
  const uint32_t msg = (_mods & GLFW_MOD_ALT) ? kSysChar : kChar;
  if (codepoint < 0x10000) return {RawInput{msg, codepoint, 1}};
  // Above 0xFFFF the character is split into a surrogate pair, high unit first: U+1F600 leaves v =
  // 0xF600 and gives 0xD83D, then 0xDE00.
  const uint32_t v = codepoint - 0x10000;
  return {RawInput{msg, 0xD800 + (v >> 10), 1}, RawInput{msg, 0xDC00 + (v & 0x3FF), 1}};
}

uint64_t RawMessages::Coordinates(int x, int y) {
  // Going through 16 bits keeps a negative x from spilling its sign into the y word: (-5, 10)
  // packs to 0x000AFFFB.
  return uint64_t(uint16_t(int16_t(x))) | (uint64_t(uint16_t(int16_t(y))) << 16);
}

uint64_t RawMessages::ButtonFlags() const {
  uint64_t flags = 0;
  if (_buttons[0]) flags |= kMkLeft;
  if (_buttons[1]) flags |= kMkRight;
  if (_buttons[2]) flags |= kMkMiddle;
  if (_buttons[3]) flags |= kMkExtra1;
  if (_buttons[4]) flags |= kMkExtra2;
  if (_mods & GLFW_MOD_SHIFT) flags |= kMkShift;
  if (_mods & GLFW_MOD_CONTROL) flags |= kMkControl;
  return flags;
}

std::vector<RawInput> RawMessages::Move(double x, double y) {
  // Floor, not truncation, so that -0.5 becomes -1, outside the window, and not pixel 0.
  _x = int(std::floor(x));
  _y = int(std::floor(y));
  return {RawInput{kMouseMove, ButtonFlags(), Coordinates(_x, _y)}};
}

std::vector<RawInput> RawMessages::Button(int button, int action, int mods) {
  _mods = mods;
  if (button < 0 || button > 4) return {};
  const bool pressed = action != GLFW_RELEASE;
  // Set before ButtonFlags is read: a press includes its own button in the flags and a release
  // doesn't. Left pressed with Control held gives 0x9.
  _buttons[button] = pressed;
  static constexpr uint32_t kDown[] = {kLeftDown, kRightDown, kMiddleDown, kExtraDown, kExtraDown};
  static constexpr uint32_t kUp[] = {kLeftUp, kRightUp, kMiddleUp, kExtraUp, kExtraUp};
  uint64_t wparam = ButtonFlags();
  // Both extra buttons share one message, so the high word tells them apart: button 3 gives 1,
  // button 4 gives 2.
  if (button >= 3) wparam |= uint64_t(button - 2) << 16;  // XBUTTON1 or XBUTTON2
  return {RawInput{pressed ? kDown[button] : kUp[button], wparam, Coordinates(_x, _y)}};
}

std::vector<RawInput> RawMessages::Wheel(double dy, int screenX, int screenY) {
  // One step is 120, and fractions survive: 0.5 gives 60. Clamping first keeps the rounded value
  // within 16 bits; -1 gives -120, stored as 0xFF88 in the high word.
  const auto delta = int16_t(std::lround(std::clamp(dy * kWheelDelta, -32768.0, 32767.0)));
  const uint64_t wparam = ButtonFlags() | (uint64_t(uint16_t(delta)) << 16);
  return {RawInput{kWheel, wparam, Coordinates(screenX, screenY)}};
}

// Leaves the stored state alone, so buttons still held show up in later messages.
std::vector<RawInput> RawMessages::Leave() { return {RawInput{kMouseLeave, 0, 0}}; }

}  // namespace veldrin::game_engine
