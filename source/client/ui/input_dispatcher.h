#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "game_engine/input.h"

namespace veldrin::chromium {
class IBrowser;
}

namespace veldrin::client {

// Decides who gets each event of the game window: a press with a key
// handler goes to it alone; everything else goes to the browser and then
// to the capture handlers that client scripts installed, newest first.
// Mouse events reach the captures only where the interface page leaves the
// point transparent. Client thread only.
class InputDispatcher {
 public:
  using KeyHandler = std::function<void(const game_engine::KeyboardInput&)>;
  // True when it took the event.
  using CaptureHandler = std::function<bool(const game_engine::Input&)>;

  explicit InputDispatcher(chromium::IBrowser& browser);

  // The renderer's input callback. A std::exception on the way is logged
  // and ends only this event; anything else goes on to the caller.
  void DispatchInput(const game_engine::Input& input);
  void OnKeyboardInput(const game_engine::Input& input);
  void OnMouseInput(const game_engine::Input& input);
  void OnRawInput(const game_engine::Input& input);
  // True when a capture handler took the event.
  bool DispatchInputToLua(const game_engine::Input& input);

  // Replaces a handler kept before for the same key; modifiers play no
  // part in the lookup.
  void SetKeyHandler(int key, KeyHandler handler);
  bool HasKeyHandler(int key) const { return _keyHandlers.count(key) > 0; }

  int NextInputCaptureId() { return _nextInputCaptureId++; }
  void AddInputCaptureHandler(int id, CaptureHandler handler);
  // An unknown id is ignored.
  void RemoveInputCapture(int id);

  // Of the last mouse event, whether or not it reached the captures.
  std::pair<int, int> GetMousePosition() const { return _mousePosition; }
  // While set (a game is loading), every event is dropped.
  void SetLoadingBlocksInput(bool blocks) { _loadingBlocksInput = blocks; }

 private:
  chromium::IBrowser& _browser;
  std::map<int, KeyHandler> _keyHandlers;
  using CaptureList = std::vector<std::pair<int, CaptureHandler>>;
  // The list for a change: a fresh copy while a dispatch still walks the
  // current one.
  CaptureList& WritableCaptures();

  // Shared with the dispatches under way, each of which walks the list as
  // it was when it began: a snapshot without copying the handlers.
  std::shared_ptr<CaptureList> _inputCaptureHandlers = std::make_shared<CaptureList>();
  int _nextInputCaptureId = 1;
  std::pair<int, int> _mousePosition{0, 0};
  bool _loadingBlocksInput = false;
};

}  // namespace veldrin::client
