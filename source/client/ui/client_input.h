#pragma once

#include <memory>

#include "client/ui/cursors.h"
#include "client/ui/debug_keys.h"
#include "client/ui/input_dispatcher.h"

namespace veldrin::chromium {
class IBrowser;
}

namespace veldrin::client {

// The game window's input and cursor, as the client owns them: the
// dispatcher that hands each event to the key handlers, the browser and
// the captures of client scripts; the cursors; the debug keys installed in
// the dispatcher at construction. Lives shorter than the browser it is
// given. Client thread only.
class ClientInput {
 public:
  ClientInput(chromium::IBrowser& browser, std::unique_ptr<CursorPlatform> platform,
              std::unique_ptr<CursorSource> source, DebugKeyActions& actions,
              const DebugKeys::Settings& settings, const core::Config& config);
  ~ClientInput();
  ClientInput(const ClientInput&) = delete;
  ClientInput& operator=(const ClientInput&) = delete;

  // The renderer's input callback; every event is dropped while a load
  // blocks input.
  void DispatchInput(const game_engine::Input& input, bool loadingBlocksInput);
  // Once a frame: the window's cursor for the last mouse position.
  void UpdateCursor() { cursors_.UpdateCursor(dispatcher_.GetMousePosition()); }
  // Once a frame, right after UpdateCursor.
  void UpdateNavGridDebug() { debug_keys_.UpdateNavGridDebug(); }

  GLFWcursor* GetStandardCursor(chromium::CursorShape shape) { return platform_->Standard(shape); }

  InputDispatcher& GetDispatcher() { return dispatcher_; }
  Cursors& GetCursors() { return cursors_; }
  DebugKeys& GetDebugKeys() { return debug_keys_; }

 private:
  chromium::IBrowser& browser_;
  std::unique_ptr<CursorPlatform> platform_;
  std::unique_ptr<CursorSource> source_;
  InputDispatcher dispatcher_;
  Cursors cursors_;
  DebugKeys debug_keys_;
};

}  // namespace veldrin::client
