/*
 * Builds the objects behind the user interface's calls, links them to each other and to the
 * running client, and registers them through RegisterUiCalls. Members are made in the order the
 * header declares them, and later ones take references or raw pointers to earlier ones, so
 * reordering the declarations can hand out a pointer that is still empty. The constructor's body
 * closes the links that need finished objects, and the destructor undoes the one that calls back
 * into this object.
 */
#include "client/ui/client_ui.h"

#include <utility>

#include "audio/audio_manager.h"
#include "client/core/authoring_entities.h"
#include "client/core/client_slots.h"
#include "client/core/game_stores.h"
#include "client/core/server_updates.h"
#include "client/renderer/image_files.h"
#include "client/renderer/render_host.h"
#include "client/ui/bug_reporter.h"
#include "client/ui/debug_keys.h"
#include "client/ui/debug_saves.h"
#include "client/ui/game_loader.h"
#include "client/ui/perf_displays.h"
#include "client/ui/profile_log.h"
#include "client/ui/save_games.h"
#include "client/ui/save_load_adapter.h"
#include "client/ui/screen_adapters.h"
#include "client/ui/selection.h"
#include "client/ui/ui_call_adapter.h"
#include "client/ui/ui_calls.h"
#include "client/ui/ui_screens.h"
#include "core/clock.h"
#include "core/system.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/data_store.h"
#include "resources/resource_manager.h"

namespace veldrin::client {
namespace {

// The engine's log, which bug reports carry clipped.
constexpr char kLogFileName[] = "brindlemoor.log";

}  // namespace

ClientUi::ClientUi(const ClientUiParts& parts, game_engine::GameEngine* engine,
                   std::function<void()> exitProcess)
    : stores_(parts.game.stores),
      updates_(parts.game.updates),
      perf_displays_(std::make_unique<PerfDisplays>(parts.slots, engine)),
      screen_services_(std::make_unique<ClientScreens>(parts.game.stores, parts.browserRoutes,
                                                       parts.game.browser, engine)),
      profile_services_(std::make_unique<ClientProfileLog>(engine, *perf_displays_)),
      calls_(std::make_unique<ClientUiCalls>(parts.game.stores, parts.game.services,
                                             parts.renderHost, parts.slots, engine,
                                             parts.debugKeys)),
      screens_(std::make_unique<UiScreens>(*screen_services_, parts.homepage, parts.loadingPage)),
      profile_log_(std::make_unique<ProfileLog>(*profile_services_)),
      selection_(std::make_unique<Selection>(
          parts.httpReactor,
          // In the debug shapes' mode 1 they follow the selection.
          [debugKeys = parts.debugKeys, &slots = parts.slots](int32_t id) {
            // The debug keys are asked for at each call because they may be absent; an empty
            // function or a null answer leaves the shapes alone. With mode 1, selecting entity 12
            // sets the shapes' value to 12.
            const DebugKeys* keys = debugKeys ? debugKeys() : nullptr;
            if (keys && keys->GetDebugShapesMode() == 1) slots.SetShowDebugShapes(id);
          })),
      authoring_(std::make_unique<AuthoringEntities>(
          [&stores = parts.game.stores] { return stores.GetScriptHost()->GetCallbackThread(); },
          [&host = parts.renderHost](const om::Entity& entity) {
            host.DestroyRenderEntity(entity);
          })),
      save_load_(std::make_unique<ClientSaveLoad>(parts.game, engine, *screens_, *authoring_)),
      images_(std::make_unique<ImageFiles>(
          parts.system.GetTempDirectory(),
          [save = save_load_.get()](const std::filesystem::path& file, int mode) {
            // The captured pointer is already set, as save_load_ is declared before images_, and
            // it outlives images_ because members are destroyed in reverse order.
            save->WriteScreenshot(file, mode);
          })),
      saves_(std::make_unique<SaveGames>(*save_load_, parts.config)),
      loader_(std::make_unique<GameLoader>(*save_load_, parts.config)),
      debug_saves_(std::make_unique<DebugSaves>(*saves_, *loader_)) {
  // The loader is constructed with save_load_, and save_load_ needs the loader in turn, so this
  // direction can be set only once both exist.
  save_load_->SetLoader(*loader_);
  const std::filesystem::path data = parts.system.GetTempDirectory();
  // The tracker's host as set when the report is filed; the screenshot is
  // the frame on screen, none drawn for it.
  bugs_ = std::make_unique<BugReporter>(
      BugReporter::EndpointSource(&TrackerEndpoint::FromSettings),
      [save = save_load_.get()](const std::filesystem::path& file) { save->SaveScreenshot(file); },
      data / kLogFileName, data);
  // The replica's new data stores get their client controllers at the end
  // of each update.
  updates_.SetRestoreDatastores([this] {
    // All pending stores are handed over first, then one restore runs for the whole batch.
    for (auto& [id, datastore] : stores_.TakePendingDatastores()) {
      authoring_->AddPendingDatastore(static_cast<int32_t>(id), datastore);
    }
    authoring_->RestoreDatastoreControllers();
  });
  RegisterUiCalls(UiCallParts{
      parts.game.coreReactor, parts.httpReactor, parts.config, parts.game.resources, parts.audio,
      *saves_, *loader_, *bugs_, *screens_, *profile_log_, *selection_, *calls_,
      [] { return static_cast<int32_t>(perfmon::GetCurrentTime()); }, std::move(exitProcess)});
}

// Both objects stay alive after this, so GetSelection and GetAuthoringEntities remain usable until
// the destructor runs.
void ClientUi::ReleaseGame() {
  selection_->Clear();
  authoring_->Detach();
}

// The callback captures `this` and uses authoring_, so it must be gone before the members are. The
// server updates therefore have to outlive this object.
ClientUi::~ClientUi() { updates_.SetRestoreDatastores(nullptr); }

}  // namespace veldrin::client
