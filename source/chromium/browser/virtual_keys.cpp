/*
 * Turns a Windows virtual key code into the DOM's key and code texts. Letters, key pad digits and
 * function keys are computed from their ranges, Shift, Control and Alt get their side appended,
 * and the remaining codes are found by scanning a table. The first match returns, so the order of
 * the tests decides where two could apply. Nothing is kept between calls.
 */
#include "chromium/browser/virtual_keys.h"

namespace veldrin::chromium {
namespace {

struct KeyRow {
  uint32_t vk;
  const char* key;
  const char* shiftedKey;  // null: the same as key
  const char* code;
};

// Keys whose names do not follow from a range below (US layout).
const KeyRow kKeys[] = {
    {0x08, "Backspace", nullptr, "Backspace"},
    {0x09, "Tab", nullptr, "Tab"},
    {0x0C, "Clear", nullptr, "NumpadClear"},
    {0x0D, "Enter", nullptr, "Enter"},
    {0x13, "Pause", nullptr, "Pause"},
    {0x14, "CapsLock", nullptr, "CapsLock"},
    {0x1B, "Escape", nullptr, "Escape"},
    {0x20, " ", nullptr, "Space"},
    {0x21, "PageUp", nullptr, "PageUp"},
    {0x22, "PageDown", nullptr, "PageDown"},
    {0x23, "End", nullptr, "End"},
    {0x24, "Home", nullptr, "Home"},
    {0x25, "ArrowLeft", nullptr, "ArrowLeft"},
    {0x26, "ArrowUp", nullptr, "ArrowUp"},
    {0x27, "ArrowRight", nullptr, "ArrowRight"},
    {0x28, "ArrowDown", nullptr, "ArrowDown"},
    {0x2C, "PrintScreen", nullptr, "PrintScreen"},
    {0x2D, "Insert", nullptr, "Insert"},
    {0x2E, "Delete", nullptr, "Delete"},
    {0x30, "0", ")", "Digit0"},
    {0x31, "1", "!", "Digit1"},
    {0x32, "2", "@", "Digit2"},
    {0x33, "3", "#", "Digit3"},
    {0x34, "4", "$", "Digit4"},
    {0x35, "5", "%", "Digit5"},
    {0x36, "6", "^", "Digit6"},
    {0x37, "7", "&", "Digit7"},
    {0x38, "8", "*", "Digit8"},
    {0x39, "9", "(", "Digit9"},
    {0x5B, "Meta", nullptr, "MetaLeft"},
    {0x5C, "Meta", nullptr, "MetaRight"},
    {0x5D, "ContextMenu", nullptr, "ContextMenu"},
    {0x6A, "*", nullptr, "NumpadMultiply"},
    {0x6B, "+", nullptr, "NumpadAdd"},
    {0x6D, "-", nullptr, "NumpadSubtract"},
    {0x6E, ".", nullptr, "NumpadDecimal"},
    {0x6F, "/", nullptr, "NumpadDivide"},
    {0x90, "NumLock", nullptr, "NumLock"},
    {0x91, "ScrollLock", nullptr, "ScrollLock"},
    {0xBA, ";", ":", "Semicolon"},
    {0xBB, "=", "+", "Equal"},
    {0xBC, ",", "<", "Comma"},
    {0xBD, "-", "_", "Minus"},
    {0xBE, ".", ">", "Period"},
    {0xBF, "/", "?", "Slash"},
    {0xC0, "`", "~", "Backquote"},
    {0xDB, "[", "{", "BracketLeft"},
    {0xDC, "\\", "|", "Backslash"},
    {0xDD, "]", "}", "BracketRight"},
    {0xDE, "'", "\"", "Quote"},
};

// KeySide::None counts as left: Sided("Alt", "Alt", KeySide::None) gives the code "AltLeft".
DomKey Sided(const char* key, const char* base, KeySide side) {
  return {key, std::string(base) + (side == KeySide::Right ? "Right" : "Left")};
}

}  // namespace

DomKey LookUpVirtualKey(uint32_t vk, bool shifted, bool keypad, KeySide side) {
  // These codes equal the ASCII capitals, so the code itself is the letter: 0x41 gives key "a", or
  // "A" when shifted, and code "KeyA" either way.
  if (vk >= 0x41 && vk <= 0x5A) {
    const char letter = char(vk);
    return {std::string(1, shifted ? letter : char(letter - 'A' + 'a')),
            std::string("Key") + letter};
  }
  // Shift has no effect here: 0x67 is '0' + 7, so key "7" and code "Numpad7".
  if (vk >= 0x60 && vk <= 0x69) {
    const std::string digit(1, char('0' + vk - 0x60));
    return {digit, "Numpad" + digit};
  }
  // 0x70 gives "F1" and 0x87, the last one, "F24"; key and code are the same text.
  if (vk >= 0x70 && vk <= 0x87) {
    const std::string name = "F" + std::to_string(vk - 0x70 + 1);
    return {name, name};
  }
  if (vk == 0x10) return Sided("Shift", "Shift", side);
  if (vk == 0x11) return Sided("Control", "Control", side);
  if (vk == 0x12) return Sided("Alt", "Alt", side);
  // Must come before the table, whose 0x0D row would give the main Enter's code.
  if (vk == 0x0D && keypad) return {"Enter", "NumpadEnter"};
  for (const KeyRow& row : kKeys) {
    if (row.vk != vk) continue;
    // A row without a shifted character keeps its key under Shift: 0x31 shifted is "!", but 0x09
    // stays "Tab".
    return {shifted && row.shiftedKey ? row.shiftedKey : row.key, row.code};
  }
  return {};
}

}  // namespace veldrin::chromium
