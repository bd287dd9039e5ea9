#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "csg/point.h"
#include "game_engine/input.h"

namespace veldrin::game_engine {

// The window's one input record: every handler writes the part its event
// changes and then (focus changes aside) hands the whole record to the
// callback. The record always holds the latest state of every part; `type`
// says which part the last event changed. Client thread only.
class WindowInput {
 public:
  using Callback = std::function<void(const Input&)>;
  // The main camera's viewport origin in window pixels; empty without a
  // main camera.
  using ViewportOrigin = std::function<std::optional<csg::Point<int, 2>>()>;

  static constexpr int kJoystickButtons = 36;
  static constexpr int kJoystickKeyBase = 2000;
  static constexpr int kDragDistance = 10;

  explicit WindowInput(ViewportOrigin origin);

  // Replaces the callback kept before.
  void SetCallback(Callback callback) { _callback = std::move(callback); }
  const Input& GetInput() const { return _input; }
  // As the renderer's start leaves it: the mouse part cleared, focused.
  void Reset();

  // Window coordinates.
  void OnMouseMove(double x, double y);
  void OnMouseButton(int button, bool pressed);
  void OnMouseWheel(double dy);
  void OnMouseEnter(int entered);
  void OnKey(int key, bool down, int mods);
  void OnFocusChanged(bool focused);
  void OnRawInput(uint32_t msg, uint64_t wparam, uint64_t lparam);
  // states: the window library's button states of joystick 0 (1 = pressed),
  // count of them; null when it has none.
  void PollJoystick(const unsigned char* states, int count);
  bool IsJoystickButtonDown(int index) const;

 private:
  void Notify();

  ViewportOrigin _origin;
  Callback _callback;
  Input _input;
};

}  // namespace veldrin::game_engine
