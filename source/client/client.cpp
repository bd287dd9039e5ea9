/*
 * Builds, connects and tears down the client: stores, game services, rendering, browser, input,
 * user interface and server connection. Initialize wires the parts that last as long as the
 * client; SetUpForHost then creates the engine state, stores and services of a game and starts it.
 * Loading a save goes through Shutdown, RecreateStores and InitializeGame, so what Shutdown
 * releases must be made again by RecreateStores. ProcessMessages feeds the server's update frames
 * to the replica until the connection ends.
 */
#include "client/client.h"

#include "chromium/browser/i_browser.h"
#include "client/core/authoring_entities.h"
#include "client/core/clock.h"
#include "client/core/render_entity_host.h"
#include "client/effect_services.h"
#include "client/engine_steps.h"
#include "client/lua/client_parts.h"
#include "client/lua/script_parts.h"
#include "client/lua_libraries.h"
#include "client/renderer/region_display.h"
#include "client/renderer/render_host.h"
#include "client/renderer/scene_query.h"
#include "client/ui/bindings.h"
#include "client/ui/client_ui.h"
#include "client/ui/native_routes.h"
#include "client/ui/perf_displays.h"
#include "client/ui/ui_screens.h"
#include "core/assert.h"
#include "core/config.h"
#include "core/exit_order.h"
#include "core/log.h"
#include "core/singleton.h"
#include "dm/store.h"
#include "game_engine/game_engine.h"
#include "game_engine/renderer.h"
#include "lib/analytics/analytics.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/http_reactor.h"
#include "lib/rpc/protobuf_router.h"
#include "lib/rpc/reactor_deferred.h"
#include "lib/rpc/request.h"
#include "resources/manifest.h"
#include "resources/resource_manager.h"

namespace veldrin::client {
namespace {

namespace proto = tesseract::protocol;

// The one live client: set by the constructor, which asserts that there is none yet, and cleared
// at the end of the destructor's body.
Client* instance = nullptr;
// Set once the process's client is gone at the end of the process.
bool processClientDestroyed = false;

}  // namespace

Client::Client()
    : own_render_host_(std::make_unique<RenderHost>(RenderProcess{}, nullptr, &slots_)),
      frame_renderer_(slots_, *own_render_host_) {
  ASSERT(!instance);
  instance = this;
  // Lua gets functions instead of pointers for parts that do not exist yet or are replaced between
  // games: each call reads the member as it is then, so callers must expect null.
  lua_parts_ = std::make_shared<const ClientParts>(
      ClientParts{stores_, services_, slots_, *own_render_host_, [this] { return ui_.get(); },
                  [this] { return input_.get(); }, [this] { return browser_routes_.get(); },
                  [this] { return script_parts_.get(); }, [this] { return region_display_.get(); },
                  [this] { return engine_; },
                  [this]() -> const ProcessServices* { return process_ ? &*process_ : nullptr; }});
}

// Takes the client apart in the order its parts depend on each other. Shutdown comes early because
// it still uses the user interface, the browser's routes and the render host.
Client::~Client() {
  // The renderer outlives the client: first, nothing of it may call in.
  if (renderer_) {
    renderer_->SetScreenResizeCallback({});
    renderer_->SetInputCallback({});
  }
  Shutdown();
  // This callback captures the client too, but stays installed until Shutdown is through.
  if (renderer_) renderer_->SetPendingRenderEntitiesCallback({});
  // The input was built on references to the browser and the debug actions, so it goes before the
  // browser.
  input_.reset();
  // The browser's request thread ends before the routes it calls.
  browser_.reset();
  lua_parts_.reset();
  instance = nullptr;
}

// Returns the existing client, whoever constructed it, or makes one on first use. Only a client
// made here is registered for destruction at exit; any other belongs to its maker.
Client& Client::GetProcessClient() {
  // Tested first: once the client is deleted `instance` is null again, and a late call would
  // otherwise build a second client during exit.
  if (processClientDestroyed) core::FailAccessAfterDestruction();
  if (instance) return *instance;
  Client* client = new Client();
  core::RegisterExitDestruction(core::ExitSlot::kClient, [client] {
    delete client;
    processClientDestroyed = true;
  });
  return *client;
}

// Runs once the process's services exist and before SetUpForHost, which asserts `process_`. Both
// `browser` and `renderer` may be null: without a browser there are no debug actions and no input,
// and the input functions below then do nothing or return null.
void Client::Initialize(const ProcessServices& services,
                        std::unique_ptr<chromium::IBrowser> browser,
                        game_engine::Renderer* renderer) {
  process_.emplace(services);
  core::Config& config = services.config;
  // Made on first use by the input's and the user interface's calls.
  Bindings::SetConfig(config);
  res::ResourceManager& resources = services.resources;
  // `engine_` may still be null here; SetGameEngine later replaces that one field and keeps the
  // others.
  own_render_host_->SetProcess(
      RenderProcess{&resources, engine_, &services.geometry, &services.audio, &services.system});
  // Port 0 means that none is known yet; SetUpForHost then connects.
  if (server_port_ != 0) ConnectToServer(server_port_);
  max_render_entity_load_time_ = config.Get<int>("max_render_entity_load_time", 16);
  frame_renderer_.SetMaxRenderEntityLoadTime(max_render_entity_load_time_);
  own_render_host_->SetEffectServices(MakeClientEffectServices(lua_parts_));
  core_reactor_ = std::make_shared<rpc::CoreReactor>();
  http_reactor_ =
      std::make_shared<rpc::HttpReactor>(*core_reactor_, resources, std::string("game"));
  // Requests leave through the connection's queue. The same router goes to the core reactor, for
  // calls it passes on, and to `updates_`.
  protobuf_router_ = std::make_shared<rpc::ProtobufRouter>(
      [this](const proto::Request& request) { return connection_.Queue(request); });
  core_reactor_->SetRemoteRouter(protobuf_router_);
  updates_.SetProtobufRouter(protobuf_router_);
  browser_routes_ = std::make_unique<BrowserRoutes>(*http_reactor_);
  AddNativeRoutes(*browser_routes_, *http_reactor_, config, services.system);
  browser_ = std::move(browser);
  // The last argument tells whether the root entity has a render entity; with no root it is false
  // without asking the host.
  scene_query_ = std::make_unique<SceneQuery>(renderer, *own_render_host_, [this] {
    const std::shared_ptr<om::Entity> root = updates_.GetRootEntity();
    return root && own_render_host_->GetRenderEntity(root);
  });
  if (browser_) {
    browser_->SetRequestHandler(
        [this](const chromium::IBrowser::Request& request, BrowserRoutes::DeferredPtr deferred) {
          browser_routes_->BrowserRequest(request, std::move(deferred));
        });
    // Made before the input, which keeps a reference to them. Only the renderer and the scene are
    // known at this point; the parts owned by the user interface are added once that exists.
    debug_actions_ = std::make_unique<ClientDebugActions>(*core_reactor_, slots_);
    DebugKeyParts parts;
    parts.renderer = renderer;
    parts.scene = scene_query_.get();
    debug_actions_->SetParts(parts);
    input_ = std::make_unique<ClientInput>(
        *browser_,
        std::make_unique<GlfwCursorPlatform>(renderer ? renderer->GetWindowHandle() : nullptr),
        std::make_unique<ResourceCursorSource>(resources), *debug_actions_,
        DebugKeys::ReadSettings(config), config);
  }
  if (renderer) {
    renderer->SetInputCallback([this](const game_engine::Input& input) { DispatchInput(input); });
    renderer->SetPendingRenderEntitiesCallback(
        [this] { own_render_host_->CreateRenderEntities(std::nullopt); });
    // Remembered so that the destructor can remove the callbacks, which capture this client.
    renderer_ = renderer;
  }
  // Has to precede the user interface, whose constructor takes the home and loading pages read
  // here.
  LoadMainModManifest(config, resources);
  // The save and load code gets the game's restart as two functions: one tears the old game down
  // and makes empty stores, the other starts the game with a main mod. The browser is passed as a
  // function that looks it up on each call.
  ui_ = std::make_unique<ClientUi>(
      ClientUiParts{SaveLoadParts{stores_, services_, updates_, frame_renderer_, *core_reactor_,
                                  resources, [this] { return browser_.get(); },
                                  [this] {
                                    Shutdown();
                                    RecreateStores();
                                  },
                                  [this](const std::string& mainMod) { InitializeGame(mainMod); }},
                    config, services.audio, services.system, slots_, *own_render_host_,
                    *http_reactor_, *browser_routes_,
                    [this]() -> DebugKeys* { return input_ ? &input_->GetDebugKeys() : nullptr; },
                    main_mod_ui_.homepage, main_mod_ui_.loadingPage},
      engine_, ui_exit_);
  if (debug_actions_) {
    // Starts from the current parts, so the renderer and scene set above are kept.
    DebugKeyParts parts = debug_actions_->GetParts();
    parts.selection = &ui_->GetSelection();
    parts.saves = &ui_->GetDebugSaves();
    parts.images = &ui_->GetImageFiles();
    parts.perf = &ui_->GetPerfDisplays();
    debug_actions_->SetParts(parts);
  }
  // A function installed through SetShowScreen before this point wins; the user interface's own
  // screens are only the default.
  if (!show_screen_) {
    SetShowScreen([this](int screen, bool navigate) {
      ui_->GetScreens().SetCurrentUIScreen(static_cast<UiScreen>(screen), navigate);
    });
  }
  show_screen_(main_mod_ui_.skipTitle ? kGameScreen : kTitleScreen, true);
  if (config.Get<bool>("enable_flush_and_load", false)) {
    mods_watcher_.Start("mods/", config.Get<int>("flush_and_load_delay", 1000));
  }
  force_full_gc_ = config.Get<bool>("lua.force_full_gc", false);
}

// Reads the main mod's pages and title setting; an entry missing from the manifest keeps its
// MainModUi default. Initialize uses the results right afterwards, so it counts on the callback
// having run when LookupManifest returns.
void Client::LoadMainModManifest(const core::Config& config, res::ResourceManager& resources) {
  const std::string mainMod = config.Get<std::string>("game.main_mod", "brindlemoor");
  resources.LookupManifest(mainMod, [this](const res::Manifest& manifest) {
    const MainModUi defaults;
    main_mod_ui_.homepage = manifest.node.Get<std::string>("ui.homepage", defaults.homepage);
    main_mod_ui_.loadingPage = manifest.node.Get<std::string>("ui.loading", defaults.loadingPage);
    main_mod_ui_.skipTitle = manifest.node.Get<bool>("ui.skip_title", defaults.skipTitle);
  });
}

// Runs again for each recreated game, since Shutdown clears the slots that hold this subscription.
void Client::InitializeScreen() {
  frame_renderer_.ResetClock();
  screen_resize_guard_ = slots_.OnScreenResize([this](const csg::Cube2i& screen) {
    if (browser_) browser_->OnScreenResize(screen);
  });
}

void Client::DispatchInput(const game_engine::Input& input) {
  // Input during a load is still handed on, together with the load state's flag that says it is
  // blocked.
  if (input_) input_->DispatchInput(input, updates_.GetLoadState().blocksInput);
}

void Client::UpdateCursor() {
  if (input_) input_->UpdateCursor();
}

void Client::UpdateNavGridDebug() {
  if (input_) input_->UpdateNavGridDebug();
}

GLFWcursor* Client::GetStandardCursor(chromium::CursorShape shape) {
  return input_ ? input_->GetStandardCursor(shape) : nullptr;
}

void Client::LoadDefaultCursors() {
  if (!input_) return;
  try {
    input_->GetCursors().LoadDefaultCursors();
  } catch (const std::exception& error) {
    // Mods without the two cursors: the window keeps its arrow.
    LOG(client.core, 3) << "cannot load the default cursors: " << error.what();
  }
}

// Starts the first game. The steps build on each other: the stores need the engine set up, the
// services need the stores' script host, and InitializeGame needs them all.
void Client::SetUpForHost(uint16_t port) {
  // Connects only if no attempt was made before; a port known at Initialize has already been used
  // there.
  server_port_ = port;
  // A host initialises before it knows the port.
  if (!connect_started_) ConnectToServer(port);
  InitializeGameEngine(engine_);
  CreateStores();
  InitializeScreen();
  CreateGameServices();
  LoadDefaultCursors();
  ASSERT(process_);
  const core::Config& config = process_->config;
  InitializeGame(config.Get<std::string>("game.main_mod", "brindlemoor"));
  LOG(client.core, 1) << "user feedback is " << (analytics::IsCollectionEnabled() ? "on" : "off");
  SetSysInfo(engine_);
  // Once per process: a load that fails comes back through InitializeGame,
  // and must not start the same load again.
  const std::string loadGame = config.Get<std::string>("game.load_game", "");
  // The load is only noted here; it starts when TakePendingLoad hands it out.
  if (!loadGame.empty() && !load_game_asked_) {
    load_game_asked_ = true;
    pending_load_save_id_ = loadGame;
    load_pending_ = true;
    pending_load_to_title_ = false;
  }
}

// Hands out a noted load once: the next call returns false until another is noted. On false,
// `saveId` and `toTitle` are left as they were.
bool Client::TakePendingLoad(std::string& saveId, bool& toTitle) {
  if (!load_pending_) return false;
  load_pending_ = false;
  saveId = pending_load_save_id_;
  toTitle = pending_load_to_title_;
  return true;
}

void Client::InitializeGame(const std::string& mainMod) {
  // Before the game's scripts run: they may make authoring entities at once.
  if (ui_) ui_->GetAuthoringEntities().Attach(*stores_.GetAuthoringStore());
  services_.InitializeGame(mainMod);
  // Marks the next update as the first of this game, for a fresh start and after a load alike.
  updates_.GetLoadState().initialUpdate = true;
}

// The second half of a restart, after Shutdown. It repeats SetUpForHost's steps without connecting
// or starting the game; the caller runs InitializeGame next. Resume undoes the Suspend in
// Shutdown.
void Client::RecreateStores() {
  InitializeGameEngine(engine_);
  CreateStores();
  InitializeScreen();
  CreateGameServices();
  LoadDefaultCursors();
  if (ui_) ui_->GetPerfDisplays().Resume();
}

// Ends the current game but keeps the client, its browser and its connection. It can run with no
// game present, as when the destructor follows an earlier teardown, so the steps that need a game
// are guarded by `inGame`. The order matters throughout: users of Lua and of the stores let go
// first, then garbage is collected, then the engine and stores go.
void Client::Shutdown() {
  if (ui_) {
    ui_->ReleaseGame();
    // Their subscriptions and the engine's fonts end here.
    ui_->GetPerfDisplays().Suspend();
  }
  script_parts_.reset();
  lua::ScriptHost* host = stores_.GetScriptHost();
  // Taken now because the stores, and the script host with them, are gone by the time the last
  // check needs it.
  const bool inGame = host != nullptr;
  if (host) host->Shutdown();
  if (dm::Store* store = stores_.GetStore()) store->DisableAndClearTraces();
  region_display_.reset();
  slots_.ClearSlots();
  // A second teardown finds the render side empty already.
  if (inGame && render_host_) render_host_->DestroyRenderEntities();
  // The client's own host keeps what client Lua made through it, installed
  // or not; its render entities must go while their Lua state is open.
  if (inGame && render_host_ != own_render_host_.get()) own_render_host_->DestroyRenderEntities();
  // The root entities are released while the stores still exist.
  services_.ReleaseLocalRoot();
  updates_.ReleaseRootEntity();
  slots_.SetPerfCountersDeferred(nullptr);
  own_render_host_->ReleaseDebugShapesNode();
  services_.Destroy();
  stores_.DestroyTracers();
  services_.ReleaseClientModule();
  if (browser_routes_) browser_routes_->ClearLuaRoutes();
  // Collected after the routes and services have dropped their Lua references and before the
  // engine shuts down, so that objects held only by garbage do not outlive what they use.
  if (host) host->FullGC();
  if (inGame) ShutdownGameEngine(engine_);
  stores_.DestroyStores();
  // The render host must not keep a pointer to the script host that went with the stores;
  // CreateStores sets the new one.
  own_render_host_->SetScriptHost(nullptr);
  // Only now: client Lua may have held render entities until its host closed.
  if (inGame && render_host_) render_host_->CheckNoRenderEntities();
}

// Needs CreateStores first: the script host is used without a null check. The libraries come last
// because they take the octree, which must exist once `services_.Create` returns.
void Client::CreateGameServices() {
  InitializeGameScene(engine_, *own_render_host_);
  script_parts_ = std::make_unique<ScriptParts>(stores_, *own_render_host_, scene_query_.get(),
                                                ui_ ? &ui_->GetImageFiles() : nullptr,
                                                engine_ ? engine_->GetRenderer().get() : nullptr);
  services_.Create(core_reactor_);
  OpenLuaLibraries(stores_.GetScriptHost()->GetInterpreter(), stores_, *services_.GetOctTree(),
                   core_reactor_);
}

// Makes the stores and hands their script host to the parts that need it. The client's parts are
// registered with the interpreter here, before CreateGameServices opens the Lua libraries on it.
void Client::CreateStores() {
  stores_.CreateStores();
  region_display_ =
      std::make_unique<RegionDisplay>(*stores_.GetStore(), [this](const csg::Region2& explored) {
        // The engine is looked up at each call, so one set or removed later is respected.
        if (engine_) engine_->GetRenderer()->UpdateFogOfWar(explored);
      });
  own_render_host_->SetScriptHost(stores_.GetScriptHost());
  lua::client::SetClientParts(stores_.GetScriptHost()->GetInterpreter(), lua_parts_);
}

// The host is not owned and may be another than `own_render_host_`, or null; Shutdown handles each
// case.
void Client::SetRenderEntityHost(RenderEntityHost* host) {
  render_host_ = host;
  updates_.SetRenderHost(host);
}

void Client::SetUiExit(std::function<void()> exitProcess) { ui_exit_ = std::move(exitProcess); }

// May be called before or after Initialize. Passing null detaches the engine: it also clears the
// error source, whose function captured the old pointer.
void Client::SetGameEngine(game_engine::GameEngine* engine) {
  engine_ = engine;
  RenderProcess process = own_render_host_->GetProcess();
  process.engine = engine;
  own_render_host_->SetProcess(process);
  if (engine) {
    services_.SetErrorSource(
        [engine](GameServices::ErrorSink sink) { engine->SetErrorCallback(std::move(sink)); });
  } else {
    services_.SetErrorSource(nullptr);
  }
}

void Client::SetShowScreen(ServerUpdates::ShowScreenFn show) {
  // Copied before the move below empties `show`: both this client and `updates_` need it.
  show_screen_ = show;
  updates_.SetShowScreen(std::move(show));
}

void Client::ConnectToServer(uint16_t port) {
  server_port_ = port;
  // Set before the attempt, so a start that fails is logged and SetUpForHost does not try again.
  connect_started_ = true;
  boost::system::error_code error;
  if (!connection_.StartConnect(port, error)) {
    LOG(client.core, 1) << "cannot connect to server: " << error.message();
  }
}

// Handles what has arrived from the server. While Pump returns true there is nothing more to do;
// once it returns false with a failure text, the connection is closed for good.
void Client::ProcessMessages() {
  if (closed_) return;
  if (connection_.Pump(
          [this](const dm::UpdateFrame& frame) { return replica_.ProcessFrame(frame); })) {
    return;
  }
  const std::string& failure = connection_.GetFailure();
  if (failure.empty()) return;  // not connecting at all
  // A queue that closed itself has logged why already.
  if (!connection_.IsClosed()) LOG(client.core, 1) << failure;
  // What was handled before the end is acknowledged.
  connection_.Flush();
  connection_.Close();
  // From here on calls return at once, so the failure is logged a single time.
  closed_ = true;
}

}  // namespace veldrin::client
