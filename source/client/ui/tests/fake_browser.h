#pragma once

#include <functional>
#include <string>
#include <vector>

#include "chromium/browser/i_browser.h"

namespace veldrin::client::testing {

// A browser that records the events it is handed and covers the points
// the test says it does.
class FakeBrowser : public chromium::IBrowser {
 public:
  void Navigate(const std::string&) override {}
  bool HasMouseFocus(int x, int y) override { return covers && covers(x, y); }
  void UpdateDisplay(UpdateDisplayCb) override {}
  void Work() override {}
  bool OnInput(const game_engine::Input& input) override {
    inputs.push_back(input);
    if (onInput) onInput(input);
    return true;
  }
  void SetCursorChangeCb(CursorChangeCb cb) override { cursorChanged = std::move(cb); }
  void SetRequestHandler(HandleRequestCb) override {}
  void OnScreenResize(const csg::Cube2i&) override {}

  std::function<bool(int, int)> covers;
  std::function<void(const game_engine::Input&)> onInput;
  std::vector<game_engine::Input> inputs;
  CursorChangeCb cursorChanged;
};

}  // namespace veldrin::client::testing
