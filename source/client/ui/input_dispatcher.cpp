/*
 * Routes one window event at a time: DispatchInput picks a path by input type, and that path
 * offers the event to the browser and then walks the capture list, unless a key handler consumes a
 * press or the browser has the mouse. The running walk and the methods that change the list share
 * it by pointer, so a change made in mid-walk goes to a copy.
 */
#include "client/ui/input_dispatcher.h"

#include <algorithm>
#include <exception>

#include "chromium/browser/i_browser.h"
#include "core/log.h"
#include "core/timeline_counter_guard.h"

namespace veldrin::client {

using game_engine::Input;

InputDispatcher::InputDispatcher(chromium::IBrowser& browser) : _browser(browser) {}

void InputDispatcher::DispatchInput(const Input& input) {
  perfmon::SwitchToCounter("dispatching input");
  // Returns before the mouse position is updated, so GetMousePosition keeps its last point while
  // input is blocked.
  if (_loadingBlocksInput) return;
  try {
    switch (input.type) {
      case Input::MOUSE:
        OnMouseInput(input);
        break;
      case Input::KEYBOARD:
        OnKeyboardInput(input);
        break;
      case Input::RAW_INPUT:
        OnRawInput(input);
        break;
      default:
        break;
    }
  } catch (const std::exception& error) {
    LOG(client.core, 1) << "error dispatching input: " << error.what();
  }
}

void InputDispatcher::OnKeyboardInput(const Input& input) {
  const game_engine::KeyboardInput& keyboard = input.keyboard;
  LOG(client.core, 5) << "OnKeyboardInput: down:" << (keyboard.down ? 1 : 0)
                      << " key:" << keyboard.key;
  // Only presses are looked up, so the release of a handled key still reaches the browser and the
  // captures.
  if (keyboard.down) {
    const auto handler = _keyHandlers.find(keyboard.key);
    if (handler != _keyHandlers.end()) {
      // Taken from the browser and the captures alike.
      handler->second(keyboard);
      return;
    }
  }
  _browser.OnInput(input);
  DispatchInputToLua(input);
}

void InputDispatcher::OnMouseInput(const Input& input) {
  _mousePosition = {input.mouse.x, input.mouse.y};
  _browser.OnInput(input);
  if (!_browser.HasMouseFocus(input.mouse.x, input.mouse.y)) DispatchInputToLua(input);
}

void InputDispatcher::OnRawInput(const Input& input) {
  _browser.OnInput(input);
  DispatchInputToLua(input);
}

bool InputDispatcher::DispatchInputToLua(const Input& input) {
  // Handlers may add or remove captures, for the next event: those changes
  // copy the list, this walk keeps the one it holds.
  const std::shared_ptr<const CaptureList> handlers = _inputCaptureHandlers;
  for (auto entry = handlers->rbegin(); entry != handlers->rend(); ++entry) {
    // Calling an empty function would throw std::bad_function_call and end the walk.
    if (!entry->second) continue;
    if (entry->second(input)) return true;
  }
  return false;
}

void InputDispatcher::SetKeyHandler(int key, KeyHandler handler) {
  _keyHandlers[key] = std::move(handler);
}

InputDispatcher::CaptureList& InputDispatcher::WritableCaptures() {
  // A count above one means a walk holds the list too. With ids 1, 2 and 3 installed, if 3 removes
  // 1 during an event, 1 is still called for that event unless 2 or 3 takes it.
  if (_inputCaptureHandlers.use_count() > 1) {
    _inputCaptureHandlers = std::make_shared<CaptureList>(*_inputCaptureHandlers);
  }
  return *_inputCaptureHandlers;
}

void InputDispatcher::AddInputCaptureHandler(int id, CaptureHandler handler) {
  WritableCaptures().emplace_back(id, std::move(handler));
}

void InputDispatcher::RemoveInputCapture(int id) {
  const CaptureList& current = *_inputCaptureHandlers;
  const auto found = std::find_if(current.begin(), current.end(),
                                  [id](const auto& entry) { return entry.first == id; });
  if (found == current.end()) return;
  // Kept as an index because WritableCaptures may switch to a copy, where iterators into the old
  // vector are of no use.
  const auto index = found - current.begin();
  CaptureList& list = WritableCaptures();
  list.erase(list.begin() + index);
}

}  // namespace veldrin::client
