#pragma once

namespace veldrin::client {

// The screens of the user interface, by the index the client keeps.
enum UiScreen : int { kTitleScreen = 0, kGameScreen = 1, kLoadingScreen = 2 };

}  // namespace veldrin::client
