#pragma once

#include <memory>

namespace veldrin::game_engine {
class GameEngine;
}

namespace veldrin::client {

class ClientSlots;
class PerfHud;
class PerfOverlay;

// The client's performance displays: the display that F10 and the profile
// log show, and the small overlay of Shift+F10. They draw at the client's
// frame start and follow its screen size. A headless client shows none.
// Client thread only.
class PerfDisplays {
 public:
  // `engine` is null for a headless client.
  PerfDisplays(ClientSlots& slots, game_engine::GameEngine* engine);
  ~PerfDisplays();
  PerfDisplays(const PerfDisplays&) = delete;
  PerfDisplays& operator=(const PerfDisplays&) = delete;

  // Null when not shown.
  PerfHud* GetHud() const { return hud_.get(); }
  PerfOverlay* GetOverlay() const { return overlay_.get(); }

  // Destroys both, then makes the ones asked for.
  void Set(bool hud, bool overlay);
  // A new display from nothing in place of the old one; the overlay stays.
  void ReplaceHud();
  void DestroyHud();

  // Around a load, which ends the client's subscriptions and the engine's
  // resources: drops the displays shown, then makes them anew.
  void Suspend();
  void Resume();

 private:
  ClientSlots& slots_;
  game_engine::GameEngine* engine_;
  std::unique_ptr<PerfHud> hud_;
  std::unique_ptr<PerfOverlay> overlay_;
  bool suspended_hud_ = false;
  bool suspended_overlay_ = false;
};

}  // namespace veldrin::client
