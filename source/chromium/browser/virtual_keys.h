#pragma once

#include <cstdint>
#include <string>

namespace veldrin::chromium {

// The DOM's names of a Windows virtual key: `key` as the page reads it
// (the character for printable keys, shifted or not) and `code`, the
// physical key. Unknown keys give empty texts.
struct DomKey {
  std::string key;
  std::string code;
};

enum class KeySide { None, Left, Right };

// `shifted` picks the upper-row character of printable keys (for letters:
// the capital); `keypad` names the numeric key pad's Enter; `side` names
// the Shift, Control and Alt keys.
DomKey LookUpVirtualKey(uint32_t vk, bool shifted, bool keypad, KeySide side);

}  // namespace veldrin::chromium
