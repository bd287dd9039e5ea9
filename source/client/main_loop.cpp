/*
 * Runs the client thread: set-up fetches the renderer and readies the client, then each frame
 * passes through the same sequence of steps. A frame starts pending loads, takes in server
 * messages and browser jobs, updates Lua, draws, sends what has gathered for the server, and ends
 * with audio and the file watch. While a server load blocks input, the Lua update and the trace
 * flush are left out, but messages, browser work and drawing go on. The renderer is null until
 * InitializeClient has run, so that must come before any frame.
 */
#include "client/main_loop.h"

#include <stdexcept>

#include <luabind/luabind.hpp>

#include "audio/audio_manager.h"
#include "chromium/browser/i_browser.h"
#include "client/client.h"
#include "client/core/clock.h"
#include "client/core/server_connection.h"
#include "client/renderer/render_host.h"
#include "client/ui/client_ui.h"
#include "client/ui/debug_saves.h"
#include "client/ui/game_loader.h"
#include "client/ui/perf_displays.h"
#include "client/ui/profile_log.h"
#include "core/assert.h"
#include "core/clock.h"
#include "core/countdown_timer.h"
#include "core/log.h"
#include "core/timeline_counter_guard.h"
#include "dm/tracer_buffered.h"
#include "game_engine/game_engine.h"
#include "game_engine/renderer.h"
#include "lib/lua/call_out.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/http_reactor.h"
#include "lib/rpc/reactor_deferred.h"
#include "lib/rpc/request.h"

namespace veldrin::client {
namespace {

// The save the file-watch cycle writes and loads again.
constexpr const char* kFileWatcherSave = "filewatcher_save";
// The check's text and place, as the engine has always reported it.
constexpr const char* kClientSource = "source/client/client";
// A frame's share of incremental collection. Automatic collection runs
// only inside the update and keeps pace with what the client's own scripts
// allocate there; the tables that replicated changes make between updates
// would pile up without these steps.
constexpr int32_t kLuaGcBudgetMs = 2;

}  // namespace

MainLoop::MainLoop(Client& client, game_engine::GameEngine& engine, const ProcessServices& services,
                   BrowserFactory makeBrowser, Steps steps)
    : client_(client),
      engine_(engine),
      services_(services),
      make_browser_(std::move(makeBrowser)),
      steps_(std::move(steps)) {
  // A windowed client draws: its own render host goes under the engine's scene.
  client_.SetRenderEntityHost(&client_.GetRenderHost());
  client_.SetGameEngine(&engine_);
  // The defaults capture `this` and look up the renderer and the client's parts when called, not
  // here: at this point renderer_ is still null.
  if (!steps_.renderFrame) {
    steps_.renderFrame = [this](uint32_t gameTime, float alpha) {
      client_.GetFrameRenderer().RenderFrame(*renderer_, gameTime, alpha);
    };
  }
  if (!steps_.updateCursor) {
    steps_.updateCursor = [this] {
      client_.UpdateCursor();
      client_.UpdateNavGridDebug();
    };
  }
  if (!steps_.updateAudio) {
    steps_.updateAudio = [this] { services_.audio.Update(); };
  }
  if (!steps_.loadGame) {
    steps_.loadGame = [this](const std::string& saveId, bool toTitle) {
      client_.GetUi()->GetLoader().LoadGame(saveId, toTitle);
    };
  }
  if (!steps_.saveAndLoad) {
    steps_.saveAndLoad = [this](const std::string& saveId) {
      client_.GetUi()->GetDebugSaves().SaveAndLoad(saveId);
    };
  }
  // Handed on even when empty; unlike the steps above, it gets no default here.
  client_.SetUiExit(steps_.exitGame);
}

MainLoop::~MainLoop() = default;

void MainLoop::Run(uint16_t port) {
  SetUp(port);
  while (renderer_->IsRunning()) RunOneFrameForHost();
}

void MainLoop::SetUp(uint16_t port) {
  InitializeClient();
  SetUpGame(port);
}

void MainLoop::InitializeClient() {
  renderer_ = engine_.GetRenderer();
  // The renderer has to be fetched first, because the factory takes it by reference. An empty
  // factory passes on a null browser, and RunOneFrame asserts when the client has none.
  client_.Initialize(services_, make_browser_ ? make_browser_(*renderer_) : nullptr,
                     renderer_.get());
  // The window's size reaches the browser through the client's slot.
  renderer_->SetScreenResizeCallback(
      [this](const csg::Cube2i& screen) { client_.GetSlots().FireScreenResize(screen); });
}

void MainLoop::SetUpGame(uint16_t port) { client_.SetUpForHost(port); }

void MainLoop::RunOneFrameForHost() {
  // The timeline records while a performance display shows it.
  ClientUi* ui = client_.GetUi();
  // Without a user interface the flag is false, so frames can run before one exists.
  perfmon::BeginFrame(ui && ui->GetPerfDisplays().GetHud());
  perfmon::TimelineCounterGuard counter("client run loop");
  RunOneFrame();
}

void MainLoop::RunOneFrame() {
  chromium::IBrowser* browser = client_.GetBrowser();
  if (!browser) core::FailAssertion("_browser != nullptr", kClientSource, __LINE__);

  std::string saveId;
  bool toTitle = true;
  if (client_.TakePendingLoad(saveId, toTitle)) steps_.loadGame(saveId, toTitle);
  // Read after the load step and kept for the rest of the frame; it may be null, hence the checks
  // at each use.
  ClientUi* ui = client_.GetUi();
  // A load the user interface asked for: its caller's Lua has returned.
  if (ui) ui->GetLoader().RunPendingLoad();

  client_.GetSlots().PushPerfCounters(client_.GetGameStores().GetScriptHost());
  {
    // The braces end this guard before the frame switches to the browser queue's counter.
    perfmon::TimelineCounterGuard messages("process msgs");
    client_.ProcessMessages();
  }
  LOG(client.core, 7) << "entering client main loop";
  renderer_->ApplyPendingResize();

  perfmon::SwitchToCounter("browser queue");
  client_.ProcessBrowserJobs();

  // Read once, after the messages that may change it, so the Lua update and the trace flush of one
  // frame follow the same answer.
  const bool loading = client_.GetServerUpdates().GetLoadState().blocksInput;
  if (!loading) {
    perfmon::SwitchToCounter("update lua");
    UpdateLua();
    StepLuaGC();
  }

  perfmon::SwitchToCounter("flush http events");
  client_.GetHttpReactor().FlushEvents();

  perfmon::SwitchToCounter("browser poll");
  browser->Work();
  renderer_->PollJoystick();

  perfmon::SwitchToCounter("update browser display");
  browser->UpdateDisplay(
      [this](const csg::Point2i& size, const csg::Region2i& dirty, const uint32_t* pixels) {
        renderer_->UpdateUiBuffer(size, dirty, pixels);
      });

  if (!loading) {
    perfmon::SwitchToCounter("fire traces");
    // Flushed after the Lua update and the browser's work but before drawing, so that changes
    // buffered by either can reach the render side in this frame. The tracer may be absent.
    if (dm::TracerBuffered* tracer = client_.GetGameStores().GetAuthoringRenderTracer()) {
      tracer->Flush();
    }
  }

  perfmon::SwitchToCounter("update cursor");
  if (steps_.updateCursor) steps_.updateCursor();

  LOG(client.core, 7) << "rendering one frame";
  perfmon::SwitchToCounter("rendering frame");
  // Without a clock there is no game time to draw at: the frame skips rendering and still does its
  // remaining steps.
  if (Clock* clock = client_.GetGameServices().GetClock()) {
    uint32_t gameTime = 0;
    float alpha = 0;
    clock->GetTime(gameTime, alpha);
    if (steps_.renderFrame) steps_.renderFrame(gameTime, alpha);
  }

  // The frame's requests and acknowledgements leave together.
  if (client_.IsConnected()) {
    perfmon::SwitchToCounter("send msgs");
    client_.GetConnection().Flush();
  }

  steps_.updateAudio();

  ModsWatcher& watcher = client_.GetModsWatcher();
  watcher.Poll();
  // Checked right after the poll, so a cycle that has just come due starts in this frame.
  if (watcher.TakeDueFlushAndLoad()) steps_.saveAndLoad(kFileWatcherSave);

  if (ui) ui->GetProfileLog().Update(static_cast<int32_t>(perfmon::GetCurrentTime()));

  LOG(client.core, 7) << "exiting client main loop";
  // While the flag is set, every frame ends with a full collection, on top of the time-boxed step
  // above.
  if (client_.GetForceFullGc()) {
    if (lua::ScriptHost* host = client_.GetGameStores().GetScriptHost()) host->FullGC();
  }
  // Counts completed frames only; one left early by an exception is not included.
  ++frames_;
}

// Calls the client module's `update` with automatic collection switched on just for that call. A
// standard exception is reported to the host and goes no further, so a failing script costs its
// own update and the frame carries on.
void MainLoop::UpdateLua() {
  lua::ScriptHost* host = client_.GetGameStores().GetScriptHost();
  if (!host) return;
  host->EnableGC(true);
  try {
    const luabind::object& module = client_.GetGameServices().GetClientModule();
    // Thrown rather than returned, so that a missing or wrong module is reported the same way as
    // an error inside the script.
    if (!module.is_valid() || luabind::type(module) != LUA_TTABLE) {
      throw std::runtime_error("the client module \"veldrin.client\" is not a table");
    }
    const luabind::object update = module["update"];
    lua::CallOutSite site("client update");
    luabind::call_function<void>(update);
  } catch (const std::exception& error) {
    host->ReportCStackException(host->GetCallbackThread(), error);
  }
  // Reached after a reported failure too, since the catch above falls through to it.
  host->EnableGC(false);
}

void MainLoop::StepLuaGC() {
  // Asked again: the update may have replaced the host.
  if (lua::ScriptHost* host = client_.GetGameStores().GetScriptHost()) {
    // Each frame gets a new 2 ms timer, so time left over from one frame is not carried into the
    // next.
    host->StepGC(platform::CountdownTimer(kLuaGcBudgetMs));
  }
}

}  // namespace veldrin::client
