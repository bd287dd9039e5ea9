/*
 * Translates window, keyboard and joystick events into changes of one shared record. Button and
 * joystick handlers compare the new state with the stored one to find presses and releases, so the
 * stored state must be overwritten after the comparison. Joystick changes are replayed through the
 * raw and key handlers, so listeners receive them as key events. Callbacks run synchronously
 * inside the handlers, which makes the order of writes around each notification matter.
 */
#include "game_engine/legacy_game_engine/window_input.h"

#include <cstdlib>
#include <ios>

#include "core/log.h"

namespace veldrin::game_engine {
namespace {

constexpr uint32_t kKeyDown = 256, kKeyUp = 257;
// A key-up message's previous-state and transition bits.
constexpr uint64_t kReleasedBits = 0xC0000000;

}  // namespace

WindowInput::WindowInput(ViewportOrigin origin) : _origin(std::move(origin)) {}

// Keyboard and joystick state and the callback survive, and no notification is sent.
void WindowInput::Reset() {
  _input.mouse = MouseInput();
  _input.focused = true;
}

void WindowInput::Notify() {
  // The callback gets a reference to the live record, which later events overwrite; without a
  // callback the record is still kept up to date.
  if (_callback) _callback(_input);
}

void WindowInput::OnMouseMove(double x, double y) {
  MouseInput& mouse = _input.mouse;
  _input.type = Input::MOUSE;
  const std::optional<csg::Point<int, 2>> origin = _origin ? _origin() : std::nullopt;
  if (origin) {
    x -= origin->x;
    y -= origin->y;
  } else {
    x = y = 0;
  }
  // Deltas are taken between truncated positions, before the old one is overwritten, so they add
  // up to the reported movement: 10.6 then 11.2 gives 10, 11 and a dx of 1.
  mouse.dx = int(x) - mouse.x;
  mouse.dy = int(y) - mouse.y;
  mouse.x = int(x);
  mouse.y = int(y);
  mouse.up.fill(false);
  mouse.down.fill(false);
  // Release sets both starts to -1, which blocks this test. After a press at (100, 50), x = 110 is
  // not yet a drag but x = 111 is, and it stays one until a release even if the mouse returns.
  if ((mouse.drag_start_x > 0 || mouse.drag_start_y > 0) &&
      (std::abs(mouse.drag_start_x - mouse.x) > kDragDistance ||
       std::abs(mouse.drag_start_y - mouse.y) > kDragDistance))
    mouse.dragging = true;
  LOG(game_engine, 7) << "OnMouseMove x:" << mouse.x << " y:" << mouse.y;
  Notify();
}

void WindowInput::OnMouseButton(int button, bool pressed) {
  MouseInput& mouse = _input.mouse;
  _input.type = Input::MOUSE;
  mouse.up.fill(false);
  mouse.down.fill(false);
  if (button >= 0 && button < int(mouse.buttons.size())) {
    // Both edges need the previous state, so buttons is written last; a repeated press gives no
    // second down.
    mouse.up[button] = mouse.buttons[button] && !pressed;
    mouse.down[button] = pressed && !mouse.buttons[button];
    mouse.buttons[button] = pressed;
  }
  LOG(game_engine, 5) << "OnMouseButton button:" << button << " press:" << pressed;
  Notify();
  // Runs after the notification so that a release callback still sees dragging and the start
  // point, and can tell a drop from a click.
  if (pressed) {
    mouse.drag_start_x = mouse.x;
    mouse.drag_start_y = mouse.y;
  } else {
    mouse.drag_start_x = mouse.drag_start_y = -1;
    mouse.dragging = false;
  }
}

void WindowInput::OnMouseWheel(double dy) {
  _input.type = Input::MOUSE;
  _input.mouse.wheel = int(dy);
  LOG(game_engine, 5) << "OnMouseWheel dy:" << dy;
  Notify();
  // Cleared so that later events do not report the same scroll again.
  _input.mouse.wheel = 0;
}

void WindowInput::OnMouseEnter(int entered) {
  _input.type = Input::MOUSE;
  _input.mouse.in_client_area = entered == 1;
  LOG(game_engine, 5) << "OnMouseEnter entered:" << entered;
  Notify();
}

void WindowInput::OnKey(int key, bool down, int mods) {
  KeyboardInput& keyboard = _input.keyboard;
  _input.type = Input::KEYBOARD;
  keyboard.key = key;
  keyboard.mods = mods;
  keyboard.down = down;
  // The bits follow GLFW's modifier masks: mods = 3 means shift and ctrl.
  keyboard.shift = (mods & 1) != 0;
  keyboard.ctrl = (mods & 2) != 0;
  keyboard.alt = (mods & 4) != 0;
  keyboard.super = (mods & 8) != 0;
  LOG(game_engine, 5) << "OnKey down:" << down << " key:" << key << " mods:" << mods;
  Notify();
}

void WindowInput::OnFocusChanged(bool focused) {
  // type is left alone, so it still names the last input event.
  _input.focused = focused;
  LOG(game_engine, 5) << "OnFocusChanged focused:" << focused << " type:" << _input.type
                      << " key:" << _input.keyboard.key;
}

void WindowInput::OnRawInput(uint32_t msg, uint64_t wparam, uint64_t lparam) {
  _input.type = Input::RAW_INPUT;
  _input.raw_input = RawInput{msg, wparam, lparam};
  if (msg == kKeyDown || msg == kKeyUp)
    LOG(game_engine, 7) << std::hex << "OnRawInput msg:" << msg << " keycode:" << wparam
                        << " rc:" << (lparam & 0xFFFF) << " ps:" << ((lparam >> 30) & 1);
  Notify();
}

void WindowInput::PollJoystick(const unsigned char* states, int count) {
  KeyboardInput& keyboard = _input.keyboard;
  // Cleared before the null check, so edges last for one poll even when the joystick disappears.
  keyboard.joystick_up.fill(false);
  keyboard.joystick_down.fill(false);
  if (!states) return;
  for (int i = 0; i < count && i < kJoystickButtons; ++i) {
    const bool pressed = states[i] == 1;
    if (pressed == keyboard.joystick_buttons[i]) continue;
    keyboard.joystick_up[i] = !pressed;
    keyboard.joystick_down[i] = pressed;
    // Stored before the two notifications, so IsJoystickButtonDown already agrees inside a
    // callback. Button 3 arrives as key 2003, first raw, then as a key with the last known
    // modifiers.
    keyboard.joystick_buttons[i] = pressed;
    OnRawInput(pressed ? kKeyDown : kKeyUp, uint64_t(kJoystickKeyBase + i),
               pressed ? 0 : kReleasedBits);
    OnKey(kJoystickKeyBase + i, pressed, keyboard.mods);
  }
}

bool WindowInput::IsJoystickButtonDown(int index) const {
  // The range tests come first and guard the array access; an index outside gives false.
  return index >= 0 && index < kJoystickButtons && _input.keyboard.joystick_buttons[index];
}

}  // namespace veldrin::game_engine
