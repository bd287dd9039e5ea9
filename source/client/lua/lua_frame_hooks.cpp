/*
 * Relays the client's frame and server tick events to Lua functions in two stages.
 * `trace_render_frame` makes a promise whose own three slots are fired from the client's slots,
 * and the `on_` methods register script functions on those inner slots. One guard holds the
 * registrations of both stages, so clearing it cuts the script off from the client at once.
 */
#include "client/lua/lua_frame_hooks.h"

#include <utility>

#include "client/core/client_slots.h"
#include "client/lua/client_parts.h"
#include "client/lua/lua_client.h"
#include "client/lua/lua_kept_function.h"
#include "core/static_string.h"
#include "core/timeline_counter_guard.h"
#include "lib/lua/register.h"

VELDRIN_LUA_TYPE_NAME("class TraceRenderFramePromise",
                      veldrin::lua::client::TraceRenderFramePromise)

namespace veldrin::lua::client {
namespace {

using ::veldrin::client::FrameStartInfo;
using Promise = TraceRenderFramePromise;

std::shared_ptr<Promise> TraceRenderFrame(lua_State* L) {
  return Promise::Create(GetClientParts(L, "trace_render_frame").slots);
}

}  // namespace

std::shared_ptr<Promise> Promise::Create(::veldrin::client::ClientSlots& slots) {
  auto promise = std::make_shared<Promise>();
  // A strong capture would keep the promise alive for as long as the client's slot holds the
  // handler, and its destructor, which ends the registration, would never run.
  const std::weak_ptr<Promise> weak = promise;
  promise->guard_ += slots.OnRenderFrameStart([weak](const FrameStartInfo& info) {
    // `live` holds the promise until Fire returns, even if a hook drops the script's last
    // reference to it.
    if (const std::shared_ptr<Promise> live = weak.lock()) live->frame_start_.Fire(info);
  });
  promise->guard_ += slots.OnRenderFrameFinished([weak](const FrameStartInfo& info) {
    if (const std::shared_ptr<Promise> live = weak.lock()) live->frame_finished_.Fire(info);
  });
  promise->guard_ += slots.OnServerTick([weak](const int& now) {
    if (const std::shared_ptr<Promise> live = weak.lock()) live->server_tick_.Fire(now);
  });
  return promise;
}

Promise::~TraceRenderFramePromise() { guard_.Clear(); }

std::shared_ptr<Promise> Promise::OnServerTick(lua_State* L, const std::string& name,
                                               const luabind::object& function) {
  // The counter and the kept function are made once, at registration, and reused for each tick.
  guard_ += server_tick_.Register(
      [counter = core::StaticString(name), call = KeptFunction(L, function)](const int& now) {
        perfmon::TimelineCounterGuard timeline(counter);
        call(now);
      });
  // Returning the promise lets scripts chain calls; it has to be owned by a shared_ptr already, as
  // Create ensures.
  return shared_from_this();
}

std::shared_ptr<Promise> Promise::OnFrame(core::Slot<FrameStartInfo>& slot, lua_State* L,
                                          const std::string& name,
                                          const luabind::object& function) {
  // Shared by the start and finish hooks, which differ only in the slot.
  guard_ += slot.Register([counter = core::StaticString(name),
                           call = KeptFunction(L, function)](const FrameStartInfo& info) {
    perfmon::TimelineCounterGuard timeline(counter);
    // The script gets four plain arguments in this order, not the info object.
    call(info.now, info.interpolate, info.frame_time, info.frame_time_wallclock);
  });
  return shared_from_this();
}

std::shared_ptr<Promise> Promise::OnFrameStart(lua_State* L, const std::string& name,
                                               const luabind::object& function) {
  return OnFrame(frame_start_, L, name, function);
}

std::shared_ptr<Promise> Promise::OnFrameFinished(lua_State* L, const std::string& name,
                                                  const luabind::object& function) {
  return OnFrame(frame_finished_, L, name, function);
}

std::shared_ptr<Promise> Promise::Destroy() {
  guard_.Clear();
  return shared_from_this();
}

luabind::scope FrameHookBindings() {
  auto promise = RegisterType<Promise, std::shared_ptr<Promise>>("TraceRenderFramePromise");
  promise.def("on_server_tick", &Promise::OnServerTick)
      .def("on_frame_start", &Promise::OnFrameStart)
      .def("on_frame_finished", &Promise::OnFrameFinished)
      .def("destroy", &Promise::Destroy);
  return luabind::def("trace_render_frame", &TraceRenderFrame), std::move(promise);
}

}  // namespace veldrin::lua::client
