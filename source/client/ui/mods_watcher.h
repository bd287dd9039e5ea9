#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/countdown_timer.h"
#include "platform/file_watcher.h"

namespace veldrin::client {

// Flush and load: a Lua or JSON file of the mods added or changed asks for
// the game to be saved and loaded again, once the changes have paused for
// the delay. Client thread only; the watcher reports when polled.
class ModsWatcher {
 public:
  ModsWatcher();

  // Watches `folder` and everything below it; without the folder nothing
  // is watched and nothing reported.
  void Start(const std::string& folder, int32_t delayMs);
  // Delivers the changes since the last poll.
  void Poll();
  // The watcher's callback.
  void OnModFileChanged(int watchId, const std::string& folder, const std::string& file,
                        platform::FileWatcher::Action action);
  // True once per pause of the changes, when its delay has run out.
  bool TakeDueFlushAndLoad();
  bool IsFlushAndLoadPending() const { return pending_; }

 private:
  std::unique_ptr<platform::FileWatcher> watcher_;
  bool pending_ = false;
  platform::CountdownTimer timer_{0};
  int32_t delay_ms_ = 1000;
};

}  // namespace veldrin::client
