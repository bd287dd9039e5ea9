/*
 * Chains saves and loads: the load is started from the save's Done callback, so it waits for the
 * save to succeed. Callbacks hold only a weak pointer to self_, which the destructor resets, so
 * one that runs after this object is gone does nothing. QuickSave and QuickLoad do not look at
 * IsReloading.
 */
#include "client/ui/debug_saves.h"

#include "client/ui/game_loader.h"
#include "client/ui/save_games.h"
#include "core/assert.h"

namespace veldrin::client {

DebugSaves::DebugSaves(SaveGames& saves, GameLoader& loader)
    : saves_(saves), loader_(loader), self_(std::make_shared<DebugSaves*>(this)) {}

DebugSaves::~DebugSaves() { self_.reset(); }

void DebugSaves::SaveAndReload() {
  if (IsReloading()) return;
  const std::weak_ptr<DebugSaves*> self = self_;
  const rpc::ReactorDeferredPtr save =
      saves_.SaveGame("shift_f5_save", SaveGames::MakeDebugMetadata("Shift+F5 Save"));
  debugSaveDeferred_ = save;
  save->Done([self](const json::Node&) {
    const auto keys = self.lock();
    if (!keys) return;
    DebugSaves& debug = **keys;
    ASSERT(!debug.reloadLoadPromise_);
    const rpc::ReactorDeferredPtr load = debug.loader_.LoadGame("shift_f5_save", true);
    // Stored before Always is attached: a load refused at once could otherwise clear the member
    // first and leave it set afterwards, and IsReloading would stay true.
    debug.reloadLoadPromise_ = load;
    load->Always([self] {
      if (const auto again = self.lock()) (*again)->reloadLoadPromise_.reset();
    });
  });
  save->Always([self] {
    if (const auto keys = self.lock()) (*keys)->debugSaveDeferred_.reset();
  });
}

void DebugSaves::QuickSave() {
  saves_.SaveGame("hotkey_save", SaveGames::MakeDebugMetadata("F6 Save"));
}

void DebugSaves::QuickLoad() { loader_.LoadGame("hotkey_save", true); }

void DebugSaves::SaveAndLoad(const std::string& saveId) {
  const std::weak_ptr<DebugSaves*> self = self_;
  saves_.SaveGame(saveId, json::Node())->Done([self, saveId](const json::Node&) {
    if (const auto keys = self.lock()) (*keys)->loader_.LoadGame(saveId, true);
  });
}

}  // namespace veldrin::client
