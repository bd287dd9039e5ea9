/*
 * Serves the UI calls from the running client, fetching the part it needs at the time of the call
 * instead of keeping its own pointer to it. Several parts can be absent, such as the engine of a
 * headless client, the input or the script host, and the methods then fall back to kept or empty
 * values or do nothing. The only state of its own is a renderer configuration, used while there is
 * no renderer.
 */
#include "client/ui_call_adapter.h"

#include <map>
#include <stdexcept>

#include "client/bindings.h"
#include "client/client.h"
#include "client/client_input.h"
#include "client/client_stats.h"
#include "client/renderer/render_host.h"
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

std::shared_ptr<om::Entity> FindEntity(dm::Store* store, const std::string& address) {
  if (!store) return nullptr;
  try {
    // The cast gives null for an object that is no entity, so callers need a single test.
    return std::dynamic_pointer_cast<om::Entity>(store->FetchObjectByAddress(address));
  } catch (const std::out_of_range&) {
    return nullptr;  // an id past int32 names nothing
  }
}

}  // namespace

ClientUiCalls::ClientUiCalls(Client& client, game_engine::GameEngine* engine)
    : client_(client), engine_(engine) {}

game_engine::Renderer* ClientUiCalls::GetRenderer() const {
  // A borrowed pointer, fetched anew for each use and not to be kept.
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
    // The flags have no effect without a renderer; the kept copy is what GetRendererConfig returns
    // next.
    config_ = config;
  }
}

game_engine::SystemStats ClientUiCalls::GetRendererStats() {
  if (game_engine::Renderer* renderer = GetRenderer()) return renderer->GetStats();
  return {};
}

std::string ClientUiCalls::GetErrorBrowserAddress() {
  const std::shared_ptr<om::ErrorBrowser>& browser = client_.GetGameServices().GetErrorBrowser();
  return browser ? browser->GetObjectAddress() : std::string();
}

void ClientUiCalls::ShowNavGrid(const std::string& mode) {
  // A client without a browser has no debug keys and so no view to ask for.
  if (ClientInput* input = client_.GetInput()) input->GetDebugKeys().ToggleNavGrid(mode);
}

void ClientUiCalls::ShowDebugShapesForEntity(const std::string& address) {
  std::shared_ptr<om::Entity> entity = FindEntity(client_.GetStore(), address);
  // The authoring store is tried only when the client's store has no such entity.
  if (!entity) entity = FindEntity(client_.GetAuthoringStore(), address);
  LOG(client.core, 0) << "showing debug shapes for only the selected entity " << address;
  // An address found in neither store passes 0 in place of an entity id.
  client_.GetRenderHost().SetShowDebugShapes(entity ? entity->GetObjectId() : 0);
}

json::Node ClientUiCalls::GetBindingsJson() { return Bindings::GetInstance().GetBindingsJson(); }

rpc::ReactorDeferredPtr ClientUiCalls::GetPerfCountersDeferred() {
  ClientSlots& slots = client_.GetSlots();
  // Created on the first request and kept in the slots, so later callers share the same deferred.
  if (!slots.GetPerfCountersDeferred()) {
    slots.SetPerfCountersDeferred(std::make_shared<rpc::ReactorDeferred>("client perf counters"));
  }
  return slots.GetPerfCountersDeferred();
}

json::Node ClientUiCalls::GetTraceStats() { return dm::TraceReasonCounts(client_.GetStore()); }

json::Node ClientUiCalls::GetMemoryStats() {
  MemoryStatsSources sources;
  sources.store = client_.GetStore();
  sources.octTree = client_.GetOctTree();
  sources.renderer = GetRenderer();
  sources.scriptHost = client_.GetScriptHost();
  sources.renderEntities = &client_.GetRenderHost().GetMaps();
  // The qualifier is needed: the bare name would find this member, which takes no arguments, and
  // not the free function.
  return client::GetMemoryStats(sources);
}

void ClientUiCalls::DumpLuaHeaps() {
  lua::ScriptHost* host = client_.GetScriptHost();
  // Without a script host neither file is written.
  if (!host) return;
  host->WriteMemoryProfile("lua_memory_profile_client.txt");
  host->DumpHeap("lua.client");
}

}  // namespace veldrin::client
