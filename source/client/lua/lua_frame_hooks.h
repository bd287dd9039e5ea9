#pragma once

#include <memory>
#include <string>

#include "client/core/frame_start_info.h"
#include "core/guard.h"
#include "core/slot.h"
#include "lib/lua/luabind.h"

namespace veldrin::client {
class ClientSlots;
}

namespace veldrin::lua::client {

// A script's hooks on the client's frames and server ticks. The client's
// slots hold registrations that reach the promise weakly and lock it for
// each firing, so a promise that Lua frees meanwhile is skipped; its guard
// ends every registration before its own slots go.
class TraceRenderFramePromise : public std::enable_shared_from_this<TraceRenderFramePromise> {
 public:
  // Registers on the client's three slots.
  static std::shared_ptr<TraceRenderFramePromise> Create(::veldrin::client::ClientSlots& slots);
  TraceRenderFramePromise() = default;
  ~TraceRenderFramePromise();
  TraceRenderFramePromise(const TraceRenderFramePromise&) = delete;
  TraceRenderFramePromise& operator=(const TraceRenderFramePromise&) = delete;

  // Each function runs under the timeline counter of its name.
  std::shared_ptr<TraceRenderFramePromise> OnServerTick(lua_State* L, const std::string& name,
                                                        const luabind::object& function);
  std::shared_ptr<TraceRenderFramePromise> OnFrameStart(lua_State* L, const std::string& name,
                                                        const luabind::object& function);
  std::shared_ptr<TraceRenderFramePromise> OnFrameFinished(lua_State* L, const std::string& name,
                                                           const luabind::object& function);
  // Ends every registration; the promise stays usable, but what is
  // registered later is never called.
  std::shared_ptr<TraceRenderFramePromise> Destroy();

 private:
  std::shared_ptr<TraceRenderFramePromise> OnFrame(
      core::Slot<::veldrin::client::FrameStartInfo>& slot, lua_State* L, const std::string& name,
      const luabind::object& function);

  core::Slot<::veldrin::client::FrameStartInfo> frame_start_{"lua frame start"};
  core::Slot<::veldrin::client::FrameStartInfo> frame_finished_{"lua frame finished"};
  core::Slot<int> server_tick_{"lua server tick"};
  // Declared last: released before the slots.
  core::Guard guard_;
};

// `trace_render_frame` and the class `TraceRenderFramePromise`, for
// `_veldrin.client`.
luabind::scope FrameHookBindings();

}  // namespace veldrin::lua::client
