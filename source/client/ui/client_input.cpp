/*
 * Joins the window's input and cursor to the browser and the debug keys for as long as the object
 * lives.
 */
#include "client/ui/client_input.h"

#include "chromium/browser/i_browser.h"

namespace veldrin::client {

ClientInput::ClientInput(chromium::IBrowser& browser, std::unique_ptr<CursorPlatform> platform,
                         std::unique_ptr<CursorSource> source, DebugKeyActions& actions,
                         const DebugKeys::Settings& settings, const core::Config& config)
    : browser_(browser),
      platform_(std::move(platform)),
      source_(std::move(source)),
      dispatcher_(browser),
      cursors_(browser, *platform_, *source_),
      debug_keys_(actions, config) {
  browser_.SetCursorChangeCb(
      [this](GLFWcursor* cursor) { cursors_.OnBrowserCursorChanged(cursor); });
  debug_keys_.RegisterKeyHandlers(dispatcher_, settings);
}

// The callback captures `this` and reaches cursors_, so it is taken out here, before the members
// are destroyed.
ClientInput::~ClientInput() { browser_.SetCursorChangeCb(nullptr); }

void ClientInput::DispatchInput(const game_engine::Input& input, bool loadingBlocksInput) {
  // Set before dispatching, so that the flag already governs this event.
  dispatcher_.SetLoadingBlocksInput(loadingBlocksInput);
  dispatcher_.DispatchInput(input);
}

}  // namespace veldrin::client
