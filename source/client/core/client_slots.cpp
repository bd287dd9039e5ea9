/*
 * Passes the client's signals on to registered callbacks and returns a guard for each
 * registration. The debug-shapes signal also remembers its last value for late subscribers. Beside
 * the signals it keeps a weak lookup from render node to entity, and answers a waiting request for
 * performance counters with a JSON array.
 */
#include "client/core/client_slots.h"

#include "lib/json/node.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/reactor_deferred.h"

namespace veldrin::client {

ClientSlots::ClientSlots()
    : node_entities_(std::make_shared<absl::flat_hash_map<uint32_t, std::weak_ptr<om::Entity>>>()) {
}

core::Guard ClientSlots::OnShowDebugShapesChanged(std::function<void(const int&)> callback) {
  // A late subscriber hears the current value at once: after SetShowDebugShapes(2), a new callback
  // runs with 2 before it is registered. This has to precede the move below, which empties
  // callback.
  if (show_debug_shapes_fired_) callback(show_debug_shapes_value_);
  return show_debug_shapes_.Register(std::move(callback));
}

core::Guard ClientSlots::OnServerTick(std::function<void(const int&)> callback) {
  return server_tick_.Register(std::move(callback));
}

core::Guard ClientSlots::OnRenderFrameStart(std::function<void(const FrameStartInfo&)> callback) {
  return render_frame_start_.Register(std::move(callback));
}

core::Guard ClientSlots::OnRenderFrameFinished(
    std::function<void(const FrameStartInfo&)> callback) {
  return render_frame_finished_.Register(std::move(callback));
}

core::Guard ClientSlots::OnScreenResize(std::function<void(const csg::Cube2i&)> callback) {
  return screen_resize_.Register(std::move(callback));
}

void ClientSlots::SetShowDebugShapes(int value) {
  // Stored before firing, so a callback registered while the signal fires already gets the new
  // value.
  show_debug_shapes_value_ = value;
  show_debug_shapes_fired_ = true;
  show_debug_shapes_.Fire(value);
}

// Only the subscribers go. The remembered debug-shapes value stays, so a callback registered
// afterwards is still told it, and the node entities stay too.
void ClientSlots::ClearSlots() {
  show_debug_shapes_.Clear();
  server_tick_.Clear();
  render_frame_start_.Clear();
  render_frame_finished_.Clear();
  screen_resize_.Clear();
}

void ClientSlots::PushPerfCounters(const lua::ScriptHost* host) {
  if (!perf_counters_deferred_ || !host) return;
  json::Node counters(json::JSON_ARRAY);
  // The lambda writes to a local by reference, so the host has to make its calls before this one
  // returns.
  host->ReportPerformanceCounters(
      [&counters](const std::string& name, double value, const std::string& type) {
        json::Node counter;
        counter.Set("name", name);
        counter.Set("value", value);
        counter.Set("type", type);
        counters.AppendChild(std::move(counter));
      });
  perf_counters_deferred_->Notify(counters);
}

core::Guard ClientSlots::RegisterNodeEntity(uint32_t node, std::weak_ptr<om::Entity> entity) {
  (*node_entities_)[node] = std::move(entity);
  // The guard holds the map weakly, so it may outlive these slots; once the map is gone it does
  // nothing.
  std::weak_ptr<absl::flat_hash_map<uint32_t, std::weak_ptr<om::Entity>>> map = node_entities_;
  return core::Guard([map, node] {
    if (const auto held = map.lock()) held->erase(node);
  });
}

// Null both for a node that was never registered and for one whose entity has since expired, as
// the map does not keep entities alive.
std::shared_ptr<om::Entity> ClientSlots::FindNodeEntity(uint32_t node) const {
  const auto found = node_entities_->find(node);
  return found == node_entities_->end() ? nullptr : found->second.lock();
}

}  // namespace veldrin::client
