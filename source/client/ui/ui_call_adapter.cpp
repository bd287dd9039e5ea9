/*
 * Answers the page's calls with the running client's renderer, stores, services and debug tools.
 * The parts are looked up at the time of each call, since a client may run without an engine, a
 * script host or debug keys; such a call then falls back to a default, an empty value or no
 * action. Renderer settings have a fallback copy here, so they can be read and changed without a
 * renderer.
 */
#include "client/ui/ui_call_adapter.h"

#include <map>
#include <stdexcept>

#include "client/core/client_slots.h"
#include "client/core/game_services.h"
#include "client/core/game_stores.h"
#include "client/renderer/render_host.h"
#include "client/ui/bindings.h"
#include "client/ui/client_stats.h"
#include "client/ui/debug_keys.h"
#include "core/log.h"
#include "dm/memory_profile.h"
#include "dm/store.h"
#include "dm/trace_reasons.h"
#include "game_engine/game_engine.h"
#include "game_engine/renderer.h"
#include "lib/lua/script_host/script_host.h"
#include "om/entity.h"
#include "om/error_browser_record.h"

namespace veldrin::client {
namespace {

// Null covers a missing store, an address that names nothing and an object of another type, which
// the cast turns away.
std::shared_ptr<om::Entity> FindEntity(dm::Store* store, const std::string& address) {
  if (!store) return nullptr;
  try {
    return std::dynamic_pointer_cast<om::Entity>(store->FetchObjectByAddress(address));
  } catch (const std::out_of_range&) {
    return nullptr;  // an id past int32 names nothing
  }
}

}  // namespace

ClientUiCalls::ClientUiCalls(GameStores& stores, GameServices& services, RenderHost& renderHost,
                             ClientSlots& slots, game_engine::GameEngine* engine,
                             std::function<DebugKeys*()> debugKeys)
    : stores_(stores),
      services_(services),
      render_host_(renderHost),
      slots_(slots),
      engine_(engine),
      debug_keys_(std::move(debugKeys)) {}

// The pointer is borrowed from the engine, so callers use it at once and do not keep it.
game_engine::Renderer* ClientUiCalls::GetRenderer() const {
  return engine_ ? engine_->GetRenderer().get() : nullptr;
}

const game_engine::RendererConfig& ClientUiCalls::GetRendererConfig() {
  if (game_engine::Renderer* renderer = GetRenderer()) return renderer->GetConfig();
  return config_;
}

void ClientUiCalls::UpdateRendererConfig(const game_engine::RendererConfig& config, int flags) {
  if (game_engine::Renderer* renderer = GetRenderer()) {
    renderer->UpdateConfig(config, flags);
  } else {
    // Kept for the next GetRendererConfig, so a change reads back without a renderer; the flags
    // have no use here.
    config_ = config;
  }
}

game_engine::SystemStats ClientUiCalls::GetRendererStats() {
  if (game_engine::Renderer* renderer = GetRenderer()) return renderer->GetStats();
  return {};
}

std::string ClientUiCalls::GetErrorBrowserAddress() {
  const std::shared_ptr<om::ErrorBrowser>& browser = services_.GetErrorBrowser();
  return browser ? browser->GetObjectAddress() : std::string();
}

void ClientUiCalls::ShowNavGrid(const std::string& mode) {
  // A client without a browser has no debug keys and so no view to ask for.
  if (DebugKeys* keys = debug_keys_()) keys->ToggleNavGrid(mode);
}

void ClientUiCalls::ShowDebugShapesForEntity(const std::string& address) {
  std::shared_ptr<om::Entity> entity = FindEntity(stores_.GetStore(), address);
  // The game store is asked first and the authoring store second, so entities of both can be
  // shown.
  if (!entity) entity = FindEntity(stores_.GetAuthoringStore(), address);
  LOG(client.core, 0) << "showing debug shapes for only the selected entity " << address;
  // An address that names no entity passes 0 and is not an error.
  render_host_.SetShowDebugShapes(entity ? entity->GetObjectId() : 0);
}

json::Node ClientUiCalls::GetBindingsJson() { return Bindings::GetInstance().GetBindingsJson(); }

// Created on the first request and then shared through the slot: callers get the same deferred for
// as long as the slot holds it.
rpc::ReactorDeferredPtr ClientUiCalls::GetPerfCountersDeferred() {
  ClientSlots& slots = slots_;
  if (!slots.GetPerfCountersDeferred()) {
    slots.SetPerfCountersDeferred(std::make_shared<rpc::ReactorDeferred>("client perf counters"));
  }
  return slots.GetPerfCountersDeferred();
}

json::Node ClientUiCalls::GetTraceStats() { return dm::TraceReasonCounts(stores_.GetStore()); }

json::Node ClientUiCalls::GetMemoryStats() {
  // Gathers pointers for this one call and owns none of them; the renderer may be null.
  MemoryStatsSources sources;
  sources.store = stores_.GetStore();
  sources.octTree = services_.GetOctTree();
  sources.renderer = GetRenderer();
  sources.scriptHost = stores_.GetScriptHost();
  sources.renderEntities = &render_host_.GetMaps();
  sources.audio = render_host_.GetProcess().audio;
  sources.geometry = render_host_.GetProcess().geometry;
  return client::GetMemoryStats(sources);
}

void ClientUiCalls::DumpLuaHeaps() {
  lua::ScriptHost* host = stores_.GetScriptHost();
  // Without a script host there is no client heap to write, so neither dump is made.
  if (!host) return;
  host->WriteMemoryProfile("lua_memory_profile_client.txt");
  host->DumpHeap("lua.client");
}

}  // namespace veldrin::client
