#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "client/core/frame_start_info.h"
#include "core/guard.h"
#include "core/slot.h"
#include "csg/cube.h"

namespace veldrin::lua {
class ScriptHost;
}
namespace veldrin::om {
class Entity;
}
namespace veldrin::rpc {
class ReactorDeferred;
}

namespace veldrin::client {

// The client's five signal slots and the small per-frame hooks that
// render code, the browser and client Lua reach the client through. Client
// thread only.
class ClientSlots {
 public:
  ClientSlots();

  // A subscriber that comes after a value was set is called with it at once.
  core::Guard OnShowDebugShapesChanged(std::function<void(const int&)> callback);
  core::Guard OnServerTick(std::function<void(const int&)> callback);
  core::Guard OnRenderFrameStart(std::function<void(const FrameStartInfo&)> callback);
  core::Guard OnRenderFrameFinished(std::function<void(const FrameStartInfo&)> callback);
  core::Guard OnScreenResize(std::function<void(const csg::Cube2i&)> callback);

  // 0 no entity, -1 every entity, else the one entity's object id.
  void SetShowDebugShapes(int value);
  void FireServerTick(int now) { server_tick_.Fire(now); }
  void FireRenderFrameStart(const FrameStartInfo& info) { render_frame_start_.Fire(info); }
  void FireRenderFrameFinished(const FrameStartInfo& info) { render_frame_finished_.Fire(info); }
  void FireScreenResize(const csg::Cube2i& screen) { screen_resize_.Fire(screen); }
  // Drops every subscription; the remembered debug-shape value stays.
  void ClearSlots();

  // The page's request for the script host's performance counters, each
  // frame; empty releases it.
  void SetPerfCountersDeferred(std::shared_ptr<rpc::ReactorDeferred> deferred) {
    perf_counters_deferred_ = std::move(deferred);
  }
  const std::shared_ptr<rpc::ReactorDeferred>& GetPerfCountersDeferred() const {
    return perf_counters_deferred_;
  }
  // Notifies the requesting deferred with the host's counters, if any.
  void PushPerfCounters(const lua::ScriptHost* host);

  void SetShowHoverCursor(bool show) { show_hover_cursor_ = show; }
  bool GetShowHoverCursor() const { return show_hover_cursor_; }

  // The entity a render node draws, for scene queries; the guard forgets it.
  core::Guard RegisterNodeEntity(uint32_t node, std::weak_ptr<om::Entity> entity);
  std::shared_ptr<om::Entity> FindNodeEntity(uint32_t node) const;

 private:
  core::Slot<int> show_debug_shapes_{"show debug shapes"};
  core::Slot<int> server_tick_{"server tick"};
  core::Slot<FrameStartInfo> render_frame_start_{"render frame start"};
  core::Slot<FrameStartInfo> render_frame_finished_{"render frame finished"};
  core::Slot<csg::Cube2i> screen_resize_{"screen resize"};
  bool show_debug_shapes_fired_ = false;
  int show_debug_shapes_value_ = 0;

  std::shared_ptr<rpc::ReactorDeferred> perf_counters_deferred_;
  bool show_hover_cursor_ = false;
  // Shared with the guards, which may outlive the client.
  std::shared_ptr<absl::flat_hash_map<uint32_t, std::weak_ptr<om::Entity>>> node_entities_;
};

}  // namespace veldrin::client
