/*
 * Turns window messages into DevTools key and mouse commands. ForwardWindowMessage picks the event
 * by message number; key messages first go through TrackKey, whose held keys and lock toggles then
 * feed KeyFlags and MouseFlags, so tracking must come before sending. Those flag words are an
 * intermediate form that Modifiers, Buttons and Button translate for the protocol. Text takes its
 * own path through SendChar, and the click count lives in fields shared by presses, moves and
 * releases. Events leave through _dispatch, which is called without a test and so must be set.
 */
#include "chromium/browser/input_forwarder.h"

#include <cstdlib>
#include <utility>

#include "chromium/browser/virtual_keys.h"

namespace veldrin::chromium {
namespace {

// Window messages.
constexpr uint32_t kCancelMode = 0x1F, kKeyDown = 0x100, kKeyUp = 0x101, kChar = 0x102,
                   kSysKeyDown = 0x104, kSysKeyUp = 0x105, kSysChar = 0x106, kMouseMove = 0x200,
                   kLButtonDown = 0x201, kLButtonUp = 0x202, kRButtonDown = 0x204,
                   kMButtonDown = 0x207, kMouseWheel = 0x20A, kCaptureChanged = 0x215,
                   kMouseLeave = 0x2A3;
// Virtual keys.
constexpr uint32_t kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12, kVkCapital = 0x14,
                   kVkLWin = 0x5B, kVkRWin = 0x5C, kVkNumLock = 0x90, kVkLShift = 0xA0,
                   kVkRShift = 0xA1, kVkLControl = 0xA2, kVkRControl = 0xA3, kVkLMenu = 0xA4,
                   kVkRMenu = 0xA5;
// Shift comes without the extended bit, so its side is told by the scan code in bits 16 to 23 of
// lparam.
constexpr uint32_t kRightShiftScanCode = 0x36;
// Mouse-message key states.
constexpr uint64_t kMkLButton = 0x1, kMkRButton = 0x2, kMkShift = 0x4, kMkControl = 0x8,
                   kMkMButton = 0x10;
// The browser's event flags.
enum : int {
  kCapsLockOn = 1,
  kShiftDown = 2,
  kControlDown = 4,
  kAltDown = 8,
  kLeftButton = 16,
  kMiddleButton = 32,
  kRightButton = 64,
  kNumLockOn = 256,
  kIsKeyPad = 512,
  kIsLeft = 1024,
  kIsRight = 2048,
};

// The signed 16-bit cast matters: points left of or above the origin and a wheel turned down
// arrive as negative halves, such as 0xFF88 for -120.
int16_t Low16(uint64_t v) { return int16_t(uint16_t(v & 0xFFFF)); }
int16_t High16(uint64_t v) { return int16_t(uint16_t((v >> 16) & 0xFFFF)); }
// In a key message bit 24 of lparam marks extended keys, such as the right Control and Alt, and
// bit 30 tells that the key was already down.
bool Extended(uint64_t lparam) { return (lparam >> 24) & 1; }
bool Repeated(uint64_t lparam) { return (lparam >> 30) & 1; }

// The protocol's modifier bits: Alt 1, Ctrl 2, Meta 4, Shift 8.
int Modifiers(int flags) {
  // The flags have no bit for Meta, so 4 is never set. Control with Shift is 4 | 2 in the flags
  // and comes out as 2 | 8 = 10.
  return (flags & kAltDown ? 1 : 0) | (flags & kControlDown ? 2 : 0) | (flags & kShiftDown ? 8 : 0);
}

// The DOM's `buttons` mask: left 1, right 2, middle 4.
int Buttons(int flags) {
  return (flags & kLeftButton ? 1 : 0) | (flags & kRightButton ? 2 : 0) |
         (flags & kMiddleButton ? 4 : 0);
}

// One name for a mask that may hold several buttons: left wins over middle, and middle over right.
const char* Button(int flags) {
  if (flags & kLeftButton) return "left";
  if (flags & kMiddleButton) return "middle";
  if (flags & kRightButton) return "right";
  return "none";
}

// Backspace, Left, Right and Delete: the keys whose held-down repeats are useful while editing
// text.
bool RepeatsReachThePage(uint32_t vk) {
  return vk == 0x08 || vk == 0x25 || vk == 0x27 || vk == 0x2E;
}

// Takes a whole code point, so surrogate pairs must be joined first. 0xE9 becomes C3 A9, and
// 0x1F600 becomes F0 9F 98 80.
void AppendUtf8(uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

InputForwarder::InputForwarder(DispatchCb dispatch, ScreenToClientCb screenToClient)
    : _dispatch(std::move(dispatch)), _screenToClient(std::move(screenToClient)) {}

void InputForwarder::TrackKey(uint32_t msg, uint32_t vk, uint64_t lparam) {
  const bool down = msg == kKeyDown || msg == kSysKeyDown;
  // A lock toggles on the first press alone; counting auto-repeats would flip it back and forth
  // while the key is held.
  if (down && !Repeated(lparam)) {
    if (vk == kVkCapital) _capsLockOn = !_capsLockOn;
    if (vk == kVkNumLock) _numLockOn = !_numLockOn;
  }
  _held[vk & 0xFF] = down;
  // The generic Shift, Control and Alt keys come with their side in the
  // scan code or the extended bit; the generic one is held while either is.
  uint32_t left = 0, right = 0;
  bool isRight = Extended(lparam);
  if (vk == kVkShift) {
    left = kVkLShift, right = kVkRShift;
    isRight = ((lparam >> 16) & 0xFF) == kRightShiftScanCode;
  }
  if (vk == kVkControl) left = kVkLControl, right = kVkRControl;
  if (vk == kVkMenu) left = kVkLMenu, right = kVkRMenu;
  if (!left) return;
  // With both Shifts down, releasing the left one clears 0xA0 but 0x10 stays held through 0xA1.
  // This overrides the plain write to _held[vk] above.
  _held[isRight ? right : left] = down;
  _held[vk] = _held[left] || _held[right];
}

int InputForwarder::KeyFlags(uint32_t vk, uint64_t lparam) const {
  int flags = (Held(kVkShift) ? kShiftDown : 0) | (Held(kVkControl) ? kControlDown : 0) |
              (Held(kVkMenu) ? kAltDown : 0) | (_numLockOn ? kNumLockOn : 0) |
              (_capsLockOn ? kCapsLockOn : 0);
  const bool alwaysKeyPad = vk == 0x0C || (vk >= 0x60 && vk <= 0x6B) || vk == 0x6D || vk == 0x6E ||
                            vk == 0x6F || vk == 0x90;
  const bool navigation = (vk >= 0x21 && vk <= 0x28) || vk == 0x2D || vk == 0x2E;
  // Arrows, Home, Insert and the like come from the number pad when the extended bit is missing;
  // Enter is the pad's when the bit is present.
  if (alwaysKeyPad || (vk == 0x0D && Extended(lparam)) || (navigation && !Extended(lparam)))
    flags |= kIsKeyPad;
  // Left wins when both sides are held, and neither flag is set once both are up.
  const auto side = [this](uint32_t left, uint32_t right) {
    return Held(left) ? kIsLeft : Held(right) ? kIsRight : 0;
  };
  if (vk == kVkShift) flags |= side(kVkLShift, kVkRShift);
  if (vk == kVkControl) flags |= side(kVkLControl, kVkRControl);
  if (vk == kVkMenu) flags |= side(kVkLMenu, kVkRMenu);
  if (vk == kVkLWin) flags |= kIsLeft;
  if (vk == kVkRWin) flags |= kIsRight;
  return flags;
}

int InputForwarder::MouseFlags(uint64_t wparam) const {
  // Shift, Control and the buttons come from the message itself. Its key states have no bit for
  // Alt, so that one is taken from the tracked keys.
  return (wparam & kMkShift ? kShiftDown : 0) | (wparam & kMkControl ? kControlDown : 0) |
         (Held(kVkMenu) ? kAltDown : 0) | (wparam & kMkLButton ? kLeftButton : 0) |
         (wparam & kMkMButton ? kMiddleButton : 0) | (wparam & kMkRButton ? kRightButton : 0) |
         (_numLockOn ? kNumLockOn : 0) | (_capsLockOn ? kCapsLockOn : 0);
}

void InputForwarder::SendKey(uint32_t msg, uint64_t wparam, uint64_t lparam) {
  const uint32_t vk = uint32_t(wparam);
  const bool down = msg == kKeyDown || msg == kSysKeyDown;
  const int flags = KeyFlags(vk, lparam);
  const bool keypad = flags & kIsKeyPad;
  // The flags name a side only while that key is held; the page is told
  // which key it was, pressed or released.
  KeySide keySide = flags & kIsLeft    ? KeySide::Left
                    : flags & kIsRight ? KeySide::Right
                                       : KeySide::None;
  if (vk == kVkShift)
    keySide = ((lparam >> 16) & 0xFF) == kRightShiftScanCode ? KeySide::Right : KeySide::Left;
  if (vk == kVkControl || vk == kVkMenu)
    keySide = Extended(lparam) ? KeySide::Right : KeySide::Left;
  const bool shifted = (flags & kShiftDown) != ((flags & kCapsLockOn) && vk >= 0x41 && vk <= 0x5A);
  const DomKey names = LookUpVirtualKey(vk, shifted, keypad, keySide);
  json::Node params;
  // A raw key-down inserts no text; the characters follow through SendChar as events of their own.
  params.Set("type", down ? "rawKeyDown" : "keyUp");
  params.Set("windowsVirtualKeyCode", int(vk));
  params.Set("nativeVirtualKeyCode", int(uint32_t(lparam)));
  params.Set("modifiers", Modifiers(flags));
  params.Set("isSystemKey", msg == kSysKeyDown || msg == kSysKeyUp);
  params.Set("isKeypad", keypad);
  // The DOM's key location: the number pad comes first, then the left or right side, and 0 for a
  // key that has just one place.
  params.Set("location", keypad                      ? 3
                         : keySide == KeySide::Left  ? 1
                         : keySide == KeySide::Right ? 2
                                                     : 0);
  params.Set("autoRepeat", down && Repeated(lparam));
  params.Set("key", names.key);
  params.Set("code", names.code);
  _dispatch("Input.dispatchKeyEvent", params);
}

void InputForwarder::SendChar(uint32_t msg, uint64_t wparam, uint64_t lparam) {
  uint32_t unit = uint32_t(wparam & 0xFFFF);
  // Characters beyond the first plane come as two messages.
  if (unit >= 0xD800 && unit < 0xDC00) {
    // Nothing is sent until the second half comes; another first half arriving meanwhile replaces
    // this one.
    _highSurrogate = unit;
    return;
  }
  uint32_t character = unit;
  if (unit >= 0xDC00 && unit < 0xE000) {
    // A second half with no first half waiting is dropped, as it stands for no character.
    if (!_highSurrogate) return;
    // Each half carries ten bits: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    character = 0x10000 + ((_highSurrogate - 0xD800) << 10) + (unit - 0xDC00);
  }
  // An ordinary character clears a waiting first half too, so it cannot pair up with a later,
  // unrelated second half.
  _highSurrogate = 0;
  std::string text;
  AppendUtf8(character, text);
  const int flags = KeyFlags(0, lparam) & ~kIsKeyPad;
  json::Node params;
  params.Set("type", "char");
  params.Set("windowsVirtualKeyCode", int(character));
  params.Set("nativeVirtualKeyCode", int(uint32_t(lparam)));
  params.Set("modifiers", Modifiers(flags));
  params.Set("isSystemKey", msg == kSysChar);
  params.Set("key", text);
  params.Set("text", text);
  params.Set("unmodifiedText", text);
  _dispatch("Input.dispatchKeyEvent", params);
}

void InputForwarder::SendMouse(const char* type, int x, int y, int flags, int clickCount) {
  json::Node params;
  params.Set("type", type);
  params.Set("x", x);
  params.Set("y", y);
  params.Set("modifiers", Modifiers(flags));
  params.Set("buttons", Buttons(flags));
  params.Set("button", Button(flags));
  // Moves pass 0 and so carry no clickCount at all.
  if (clickCount > 0) params.Set("clickCount", clickCount);
  _dispatch("Input.dispatchMouseEvent", params);
}

void InputForwarder::ForwardWindowMessage(const game_engine::RawInput& raw, double timeMs) {
  const uint32_t msg = raw.msg;
  const int x = Low16(raw.lparam);
  const int y = High16(raw.lparam);

  bool cancelPreviousClick = false;
  if (msg == kMouseMove || msg == kLButtonDown || msg == kRButtonDown || msg == kMButtonDown ||
      msg == kMouseLeave) {
    // The limits are full widths around the last click, hence the halves: after a click at x =
    // 100, 102 still belongs to it and 103 does not. A gap of exactly 500 ms still counts.
    cancelPreviousClick = std::abs(_lastClickX - x) > kDoubleClickWidth / 2 ||
                          std::abs(_lastClickY - y) > kDoubleClickHeight / 2 ||
                          timeMs - _lastClickTime > kDoubleClickMs;
    // A pointer that strays, or waits too long before moving, ends the series for good, even if it
    // comes back. A press is left alone here because its own case restarts the count.
    if (cancelPreviousClick && (msg == kMouseMove || msg == kMouseLeave)) {
      _clickCount = 0;
      _lastClickX = 0;
      _lastClickY = 0;
      _lastClickTime = 0;
    }
  }

  switch (msg) {
    case kCancelMode:
    case kCaptureChanged:
      // The protocol has no capture-lost event: nothing to tell the page.
      break;
    case kKeyDown:
    case kSysKeyDown:
    case kKeyUp:
    case kSysKeyUp: {
      const uint32_t vk = uint32_t(raw.wparam);
      // Tracking runs before the tests below, so dropped presses still update the held keys, and a
      // Shift press already carries its own modifier.
      TrackKey(msg, vk, raw.lparam);
      if (msg == kKeyDown) {
        // The test covers plain key-downs alone: repeated system key-downs still go out, marked as
        // autoRepeat.
        if (Repeated(raw.lparam) && !RepeatsReachThePage(vk)) break;
        // Presses made while a Windows key is down are kept from the page, including that key's
        // own press; releases still go through.
        if (Held(kVkLWin) || Held(kVkRWin)) break;
      }
      SendKey(msg, raw.wparam, raw.lparam);
      break;
    }
    case kChar:
    case kSysChar:
      SendChar(msg, raw.wparam, raw.lparam);
      break;
    case kMouseMove:
      SendMouse("mouseMoved", x, y, MouseFlags(raw.wparam), 0);
      break;
    case kLButtonDown:
      if (cancelPreviousClick || _lastClickButton != 0) {
        _clickCount = 1;
        _lastClickX = x;
        _lastClickY = y;
      } else {
        // The position stays that of the first click while the time moves on: presses on one spot
        // at 1000, 1400 and 1800 ms count 1, 2 and 3.
        ++_clickCount;
      }
      _lastClickTime = timeMs;
      _lastClickButton = 0;
      SendMouse("mousePressed", x, y, MouseFlags(raw.wparam) | kLeftButton, _clickCount);
      break;
    case kLButtonUp: {
      // The released button is named though no longer held.
      const int flags = MouseFlags(raw.wparam);
      // Built here and not by SendMouse, which would take the button's name from the flags and
      // leave out a count of 0. The count is 0 when the pointer strayed during the press.
      json::Node params;
      params.Set("type", "mouseReleased");
      params.Set("x", x);
      params.Set("y", y);
      params.Set("modifiers", Modifiers(flags));
      params.Set("buttons", Buttons(flags));
      params.Set("button", "left");
      params.Set("clickCount", _clickCount);
      _dispatch("Input.dispatchMouseEvent", params);
      break;
    }
    case kMouseWheel: {
      // Wheel messages give the point in screen coordinates, unlike the other mouse messages, so
      // it is converted first. A wheel turned while the window is not under the pointer is
      // dropped.
      csg::Point2i point(x, y);
      if (_screenToClient) {
        const std::optional<csg::Point2i> client = _screenToClient(point);
        if (!client) break;
        point = *client;
      }
      const int delta = High16(raw.wparam);
      const int flags = MouseFlags(raw.wparam);
      // Windows turns up with a positive delta, the DOM scrolls down with one.
      json::Node params;
      params.Set("type", "mouseWheel");
      params.Set("x", point.x);
      params.Set("y", point.y);
      params.Set("modifiers", Modifiers(flags));
      // Holding Shift turns the wheel sideways. One notch up, a delta of 120, gives deltaY -120,
      // or deltaX -120 with Shift.
      params.Set("deltaX", Held(kVkShift) ? -delta : 0);
      params.Set("deltaY", Held(kVkShift) ? 0 : -delta);
      _dispatch("Input.dispatchMouseEvent", params);
      break;
    }
    case kMouseLeave:
      // The protocol's leave: a move to a point outside the view.
      SendMouse("mouseMoved", -1, -1, MouseFlags(raw.wparam), 0);
      break;
    default:
      break;  // right and middle buttons and double-click messages stay with the game
  }
}

}  // namespace veldrin::chromium
