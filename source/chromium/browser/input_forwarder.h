#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "csg/point.h"
#include "game_engine/input.h"
#include "lib/json/node.h"

namespace veldrin::chromium {

// Turns the window's raw messages into the browser's key, mouse and wheel
// events, as a windowed browser would receive them: double-click counting,
// dropped auto-repeats, key-pad and side flags. Key and lock states are
// followed from the messages themselves. Client thread only.
class InputForwarder {
 public:
  // One DevTools command ("Input.dispatchKeyEvent" or
  // "Input.dispatchMouseEvent") and its parameters.
  using DispatchCb = std::function<void(const char* method, const json::Node& params)>;
  // A screen point in view pixels, or nothing when the game window is not
  // under it. Unset: screen and view are the same and always hovered.
  using ScreenToClientCb = std::function<std::optional<csg::Point2i>(const csg::Point2i&)>;

  // The platform's double-click limits.
  static constexpr int kDoubleClickWidth = 4;
  static constexpr int kDoubleClickHeight = 4;
  static constexpr double kDoubleClickMs = 500;

  InputForwarder(DispatchCb dispatch, ScreenToClientCb screenToClient);

  // `timeMs`: when the message was made, in milliseconds.
  void ForwardWindowMessage(const game_engine::RawInput& raw, double timeMs);

 private:
  void TrackKey(uint32_t msg, uint32_t vk, uint64_t lparam);
  bool Held(uint32_t vk) const { return _held[vk & 0xFF]; }
  int KeyFlags(uint32_t vk, uint64_t lparam) const;
  int MouseFlags(uint64_t wparam) const;
  void SendKey(uint32_t msg, uint64_t wparam, uint64_t lparam);
  void SendChar(uint32_t msg, uint64_t wparam, uint64_t lparam);
  void SendMouse(const char* type, int x, int y, int flags, int clickCount);

  DispatchCb _dispatch;
  ScreenToClientCb _screenToClient;
  std::array<bool, 256> _held{};
  bool _capsLockOn = false;
  bool _numLockOn = false;
  uint32_t _highSurrogate = 0;  // the first half of a character, until its second
  // The click state. Mouse capture and leave tracking are the window's
  // own business here: a cursor-leave always arrives.
  int _lastClickX = 0;
  int _lastClickY = 0;
  int _lastClickButton = 0;  // left
  int _clickCount = 0;
  double _lastClickTime = 0;
};

}  // namespace veldrin::chromium
