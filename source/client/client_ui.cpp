/*
 * Builds the parts behind the user interface's calls, wires them to the client, the engine and
 * each other, and registers them with the client's reactors. Adapters made from the client and
 * engine come first and are lent by reference to the parts that work through them. At the end of a
 * server update a callback hands the replica's new data stores to the authoring part, and the
 * destructor takes that callback back.
 */
#include "client/client_ui.h"

#include <utility>

#include "audio/audio_manager.h"
#include "client/authoring_entities.h"
#include "client/bug_reporter.h"
#include "client/client.h"
#include "client/debug_saves.h"
#include "client/game_loader.h"
#include "client/image_files.h"
#include "client/perf_displays.h"
#include "client/profile_log.h"
#include "client/renderer/render_host.h"
#include "client/save_games.h"
#include "client/save_load_adapter.h"
#include "client/screen_adapters.h"
#include "client/selection.h"
#include "client/ui_call_adapter.h"
#include "client/ui_calls.h"
#include "client/ui_screens.h"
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

// The initializers run in the order the header declares the members, so a part may borrow only
// from those declared above it: screens_ needs screen_services_, and debug_saves_ needs saves_ and
// loader_. Reordering the header would dereference a pointer that is not set yet. Destruction runs
// in reverse, so a lender outlives its borrowers.
ClientUi::ClientUi(Client& client, game_engine::GameEngine* engine,
                   std::function<void()> exitProcess)
    : client_(client),
      perf_displays_(std::make_unique<PerfDisplays>(client.GetSlots(), engine)),
      screen_services_(std::make_unique<ClientScreens>(client, engine)),
      profile_services_(std::make_unique<ClientProfileLog>(engine, *perf_displays_)),
      calls_(std::make_unique<ClientUiCalls>(client, engine)),
      screens_(std::make_unique<UiScreens>(*screen_services_, client.GetMainModUi().homepage,
                                           client.GetMainModUi().loadingPage)),
      profile_log_(std::make_unique<ProfileLog>(*profile_services_)),
      selection_(std::make_unique<Selection>(client.GetHttpReactor(), nullptr)),
      authoring_(std::make_unique<AuthoringEntities>(
          [&client] { return client.GetScriptHost()->GetCallbackThread(); },
          [&client](const om::Entity& entity) {
            client.GetRenderHost().DestroyRenderEntity(entity);
          })),
      save_load_(std::make_unique<ClientSaveLoad>(client, engine, *screens_, *authoring_)),
      images_(std::make_unique<ImageFiles>(
          core::System::GetInstance().GetTempDirectory(),
          [save = save_load_.get()](const std::filesystem::path& file, int mode) {
            save->WriteScreenshot(file, mode);
          })),
      saves_(std::make_unique<SaveGames>(*save_load_)),
      loader_(std::make_unique<GameLoader>(*save_load_)),
      debug_saves_(std::make_unique<DebugSaves>(*saves_, *loader_)) {
  // The loader is built on save_load_, so save_load_ can learn of the loader only once both exist.
  save_load_->SetLoader(*loader_);
  const std::filesystem::path data = core::System::GetInstance().GetTempDirectory();
  // The raw pointer captured below stays valid because bugs_ is declared after save_load_ and is
  // destroyed before it.
  bugs_ = std::make_unique<BugReporter>(
      TrackerEndpoint::FromSettings(),
      [save = save_load_.get()](const std::filesystem::path& file) {
        save->WriteScreenshot(file, 0);
      },
      data / kLogFileName, data);
  // The replica's new data stores get their client controllers at the end
  // of each update.
  client.GetServerUpdates().SetRestoreDatastores([this] {
    // The whole batch is queued before the one restore call, so data stores of the same update can
    // refer to each other.
    for (auto& [id, datastore] : client_.GetGameStores().TakePendingDatastores()) {
      authoring_->AddPendingDatastore(static_cast<int32_t>(id), datastore);
    }
    authoring_->RestoreDatastoreControllers();
  });
  // Comes last because the calls take references to the parts, bugs_ included.
  RegisterUiCalls(UiCallParts{
      *client.GetCoreReactor(), client.GetHttpReactor(), res::ResourceManager::GetInstance(),
      audio::AudioManager::GetInstance(), *saves_, *loader_, *bugs_, *screens_, *profile_log_,
      *selection_, *calls_, [] { return static_cast<int32_t>(perfmon::GetCurrentTime()); },
      std::move(exitProcess)});
}

// The parts, the registered calls and the update callback all stay in place. Until the authoring
// part is attached to a store again, creating an entity or datastore through it throws.
void ClientUi::ReleaseGame() {
  selection_->Clear();
  authoring_->Detach();
}

// The callback captures this, so it has to go before the members it uses are destroyed.
ClientUi::~ClientUi() { client_.GetServerUpdates().SetRestoreDatastores(nullptr); }

}  // namespace veldrin::client
