#pragma once

#include <memory>
#include <string>

#include "lib/rpc/reactor_deferred.h"

namespace veldrin::client {

class GameLoader;
class SaveGames;

// The saves the debug keys and the timed reload make. Client thread only.
class DebugSaves {
 public:
  DebugSaves(SaveGames& saves, GameLoader& loader);
  ~DebugSaves();
  DebugSaves(const DebugSaves&) = delete;
  DebugSaves& operator=(const DebugSaves&) = delete;

  // Shift+F5: saves "shift_f5_save" and loads it once saved; ignored while
  // that save or its load runs.
  void SaveAndReload();
  // F6 and F7: "hotkey_save".
  void QuickSave();
  void QuickLoad();
  // The flush-and-load and stress-test reloads ("filewatcher_save",
  // "stress_test_save"): the load follows once the save is in place, since
  // the save only takes its folder's name when it is complete.
  void SaveAndLoad(const std::string& saveId);

  bool IsReloading() const { return debugSaveDeferred_ || reloadLoadPromise_; }

 private:
  SaveGames& saves_;
  GameLoader& loader_;
  std::shared_ptr<DebugSaves*> self_;
  rpc::ReactorDeferredPtr debugSaveDeferred_;
  rpc::ReactorDeferredPtr reloadLoadPromise_;
};

}  // namespace veldrin::client
