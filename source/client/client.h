#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "chromium/browser/cursor_shape.h"
#include "client/core/client_slots.h"
#include "client/core/game_services.h"
#include "client/core/game_stores.h"
#include "client/core/process_services.h"
#include "client/core/replica.h"
#include "client/core/server_connection.h"
#include "client/core/server_updates.h"
#include "client/renderer/frame_renderer.h"
#include "client/ui/browser_routes.h"
#include "client/ui/client_debug_actions.h"
#include "client/ui/client_input.h"
#include "client/ui/mods_watcher.h"

namespace veldrin::chromium {
class IBrowser;
}
namespace veldrin::game_engine {
class GameEngine;
}
namespace veldrin::core {
class Config;
}
namespace veldrin::dm {
class Store;
}
namespace veldrin::res {
class ResourceManager;
}
namespace veldrin::game_engine {
class Renderer;
class GameEngine;
}  // namespace veldrin::game_engine
namespace veldrin::rpc {
class CoreReactor;
class HttpReactor;
class ProtobufRouter;
class ReactorDeferred;
using ReactorDeferredPtr = std::shared_ptr<ReactorDeferred>;
}  // namespace veldrin::rpc

namespace veldrin::client {

class ClientUi;
struct ClientParts;
class RegionDisplay;
class RenderEntityHost;
class RenderHost;
class SceneQuery;
class ScriptParts;

// The start pages of the main mod's manifest.
struct MainModUi {
  std::string homepage = "about:";
  std::string loadingPage = "http://veldrin/brindlemoor/ui/root/loading.html";
  bool skipTitle = false;
};

// The engine's client: the connection to the server, the game state that
// is rebuilt for every game (the stores, their services), the update
// handling, the signal slots, the remote-call reactors and the browser's
// routes, each a part of its own. One at a time; belongs to the thread
// that made it.
class Client {
 public:
  // Reads no configuration and connects nowhere.
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The process's client, made on first use (unless a client exists) and
  // destroyed last of the process-wide objects at the normal end of the
  // process. Asked for after that, it fails its check and throws
  // std::logic_error.
  static Client& GetProcessClient();

  // One-time set-up: the reactors, the browser with its request callback
  // and routes, the window's input and cursors with the debug keys, the
  // main mod's start pages, and the connection when a port is known. The
  // services' settings and resources serve the client from here on. The
  // renderer, when given, hands its input to DispatchInput and its window
  // takes the cursors; it must outlive the client, as the services must.
  // The render side gets the services here, and the engine with
  // SetGameEngine.
  void Initialize(const ProcessServices& services, std::unique_ptr<chromium::IBrowser> browser,
                  game_engine::Renderer* renderer = nullptr);
  // The game's set-up for the server on `port`, without the frame loop;
  // after Initialize.
  void SetUpForHost(uint16_t port);
  // The teardown, in its fixed order; the set-up steps can run again after
  // it. Steps whose objects are gone are skipped.
  void Shutdown();
  // After Shutdown, for a load: the stores and services again, in limbo
  // until the tracers exist.
  void RecreateStores();

  // The set-up steps, in the order SetUpForHost runs them.
  void CreateStores();
  // The browser follows the screen's size.
  void InitializeScreen();
  // The game's scene, then the services.
  void CreateGameServices();
  void InitializeGame(const std::string& mainMod);

  // Starts connecting to the server on 127.0.0.1:`port`; the message steps
  // that follow retry until it listens.
  void ConnectToServer(uint16_t port);
  // One frame's message step: runs the network handlers, retries a failed
  // connect, reads and handles every complete message. A broken stream is
  // logged once and the connection closed; the frames go on.
  void ProcessMessages();
  bool IsConnected() const { return connection_.IsConnected() && !closed_; }
  // One frame's browser step: the queued route jobs.
  void ProcessBrowserJobs() { browser_routes_->ProcessBrowserJobs(); }

  // The renderer's input callback: to the key handlers, the browser and the
  // captures of client scripts; nothing while a load blocks input.
  void DispatchInput(const game_engine::Input& input);
  // The frame's cursor step, then its nav-grid request; nothing without a
  // browser.
  void UpdateCursor();
  void UpdateNavGridDebug();
  // For the browser: the window's standard cursor of a shape; null before
  // Initialize or without a window.
  GLFWcursor* GetStandardCursor(chromium::CursorShape shape);
  // The hover and default cursors; a game without them shows none.
  void LoadDefaultCursors();

  // The parts. The stores and the services' members are null outside a
  // game; the reactors and routes exist once Initialize ran.
  GameStores& GetGameStores() { return stores_; }
  GameServices& GetGameServices() { return services_; }
  ServerUpdates& GetServerUpdates() { return updates_; }
  ClientSlots& GetSlots() { return slots_; }
  ServerConnection& GetConnection() { return connection_; }
  const std::shared_ptr<rpc::CoreReactor>& GetCoreReactor() const { return core_reactor_; }
  rpc::HttpReactor& GetHttpReactor() const { return *http_reactor_; }
  BrowserRoutes& GetBrowserRoutes() const { return *browser_routes_; }
  chromium::IBrowser* GetBrowser() const { return browser_.get(); }
  // Null before Initialize or without a browser.
  ClientInput* GetInput() const { return input_.get(); }
  // What the debug keys act on; the parts join as the client gets them.
  ClientDebugActions* GetDebugActions() const { return debug_actions_.get(); }
  // What lies under a window point or along a ray; null before Initialize.
  SceneQuery* GetSceneQuery() const { return scene_query_.get(); }
  const MainModUi& GetMainModUi() const { return main_mod_ui_; }
  // The fog of war's explored region and the visible region of the game's
  // store, traced; null outside a game.
  RegionDisplay* GetRegionDisplay() const { return region_display_.get(); }
  // The frame loop polls it and saves and loads when it asks.
  ModsWatcher& GetModsWatcher() { return mods_watcher_; }

  // The render side's part, kept by the caller (the main loop installs the
  // client's own render host); null renders nothing.
  void SetRenderEntityHost(RenderEntityHost* host);
  RenderHost& GetRenderHost() { return *own_render_host_; }
  // The frame step over the client's own render host.
  FrameRenderer& GetFrameRenderer() { return frame_renderer_; }
  // The engine the game's set-up, teardown and UI calls drive, kept by the caller;
  // null (headless) skips those steps.
  void SetGameEngine(game_engine::GameEngine* engine);
  game_engine::GameEngine* GetGameEngine() const { return engine_; }
  // What only client scripts reach of the game's render side; null outside
  // a game.
  ScriptParts* GetScriptParts() const { return script_parts_.get(); }
  // How a screen of the user interface is shown; set before Initialize,
  // else the user interface's screens show it.
  void SetShowScreen(ServerUpdates::ShowScreenFn show);
  // How the user interface's calls end the process, set before Initialize
  // (empty: at once, with _exit(0)). They reach the game engine set above.
  void SetUiExit(std::function<void()> exitProcess);
  // The user interface's calls and their parts; null before Initialize.
  ClientUi* GetUi() const { return ui_.get(); }
  // What the client's Lua tables and effects reach of it; the client's Lua
  // states carry it from CreateStores on. Expires with the client.
  std::weak_ptr<const ClientParts> GetLuaParts() const { return lua_parts_; }

  // A load asked for the start of the next frame: its save id, and whether
  // one without a save id returns to the title screen.
  bool IsLoadPending() const { return load_pending_; }
  const std::string& GetPendingLoadSaveId() const { return pending_load_save_id_; }
  bool GetPendingLoadToTitle() const { return pending_load_to_title_; }
  // Hands the waiting load to the frame that serves it, once.
  bool TakePendingLoad(std::string& saveId, bool& toTitle);
  int GetMaxRenderEntityLoadTime() const { return max_render_entity_load_time_; }
  bool GetForceFullGc() const { return force_full_gc_; }

 private:
  void LoadMainModManifest(const core::Config& config, res::ResourceManager& resources);

  uint16_t server_port_ = 0;
  // Given to Initialize.
  std::optional<ProcessServices> process_;
  ServerConnection connection_;
  ClientSlots slots_;
  // The reactors live as long as the client; the Lua routers of each game
  // join and leave the core reactor.
  std::shared_ptr<rpc::CoreReactor> core_reactor_;
  std::shared_ptr<rpc::HttpReactor> http_reactor_;
  std::shared_ptr<rpc::ProtobufRouter> protobuf_router_;
  // The game, rebuilt for every load; its services go before its stores.
  // An update type without a handler is skipped: a newer server may send
  // one.
  Replica replica_{connection_, Replica::UnknownUpdates::kSkip};
  GameStores stores_{replica_};
  GameServices services_{stores_};
  ServerUpdates updates_{stores_, services_, slots_};
  // After the stores: its render entities trace their objects.
  std::unique_ptr<RenderHost> own_render_host_;
  std::unique_ptr<RegionDisplay> region_display_;
  FrameRenderer frame_renderer_;
  std::unique_ptr<ScriptParts> script_parts_;
  // Released first in the destructor, before the parts it reaches.
  std::shared_ptr<const ClientParts> lua_parts_;
  RenderEntityHost* render_host_ = nullptr;
  game_engine::GameEngine* engine_ = nullptr;
  // Given to Initialize; its callbacks into the client are dropped with it.
  game_engine::Renderer* renderer_ = nullptr;
  ServerUpdates::ShowScreenFn show_screen_;
  core::Guard screen_resize_guard_;
  // Declared after the reactors they serve and before the browser, whose
  // request thread calls into them until the browser is gone.
  std::unique_ptr<BrowserRoutes> browser_routes_;
  std::unique_ptr<chromium::IBrowser> browser_;
  std::unique_ptr<SceneQuery> scene_query_;
  // After the browser, whose cursor callback it holds.
  std::unique_ptr<ClientDebugActions> debug_actions_;
  std::unique_ptr<ClientInput> input_;
  MainModUi main_mod_ui_;
  ModsWatcher mods_watcher_;
  int max_render_entity_load_time_ = 16;
  bool force_full_gc_ = false;
  bool load_pending_ = false;
  bool load_game_asked_ = false;
  std::string pending_load_save_id_;
  bool pending_load_to_title_ = true;
  bool connect_started_ = false;
  bool closed_ = false;
  std::function<void()> ui_exit_;
  // Last: its calls reach every other part.
  std::unique_ptr<ClientUi> ui_;
};

}  // namespace veldrin::client
