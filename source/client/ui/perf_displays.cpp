/*
 * Creates and destroys the two displays, which exist only while shown. Set builds the ones asked
 * for; Suspend remembers which were up, and Resume hands that memory back to Set. DisplayServices
 * wraps the client's slots in plain callbacks for each new display.
 */
#include "client/ui/perf_displays.h"

#include "client/core/client_slots.h"
#include "client/core/frame_start_info.h"
#include "client/renderer/perf_hud.h"
#include "client/renderer/renderer_services.h"

namespace veldrin::client {
namespace {

RendererServices DisplayServices(ClientSlots& slots) {
  RendererServices services;
  // The lambdas keep a reference to `slots`, which must outlive the displays.
  services.onRenderFrameStart = [&slots](std::function<void()> callback) {
    return slots.OnRenderFrameStart(
        [callback = std::move(callback)](const FrameStartInfo&) { callback(); });
  };
  services.onScreenResize = [&slots](std::function<void(int, int)> callback) {
    return slots.OnScreenResize([callback = std::move(callback)](const csg::Cube2i& screen) {
      callback(screen.max.x - screen.min.x, screen.max.y - screen.min.y);
    });
  };
  return services;
}

}  // namespace

PerfDisplays::PerfDisplays(ClientSlots& slots, game_engine::GameEngine* engine)
    : slots_(slots), engine_(engine) {}

// Defined here, where PerfHud and PerfOverlay are complete types, as unique_ptr needs to delete
// them.
PerfDisplays::~PerfDisplays() = default;

void PerfDisplays::Set(bool hud, bool overlay) {
  hud_.reset();
  overlay_.reset();
  if (!engine_) return;
  if (hud) hud_ = std::make_unique<PerfHud>(DisplayServices(slots_), *engine_);
  if (overlay) overlay_ = std::make_unique<PerfOverlay>(DisplayServices(slots_), *engine_);
}

void PerfDisplays::DestroyHud() { hud_.reset(); }

void PerfDisplays::Suspend() {
  // Or-ed with the earlier value so that a second Suspend before Resume, which finds nothing to
  // drop, does not forget the displays.
  suspended_hud_ = suspended_hud_ || hud_ != nullptr;
  suspended_overlay_ = suspended_overlay_ || overlay_ != nullptr;
  hud_.reset();
  overlay_.reset();
}

void PerfDisplays::Resume() {
  const bool hud = suspended_hud_, overlay = suspended_overlay_;
  suspended_hud_ = suspended_overlay_ = false;
  // Skipped when nothing was suspended, since Set(false, false) would destroy displays made in the
  // meantime.
  if (hud || overlay) Set(hud, overlay);
}

void PerfDisplays::ReplaceHud() {
  hud_.reset();
  if (engine_) hud_ = std::make_unique<PerfHud>(DisplayServices(slots_), *engine_);
}

}  // namespace veldrin::client
