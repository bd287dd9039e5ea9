/*
 * Drives the calls a page can make, by name and JSON arguments, through the HttpReactor and
 * compares state and reply text with what is expected. RegisterUiCalls binds the names to real
 * objects (audio, saves, loader, screens, selection) and to RecordingParts, which notes what it
 * was asked to do. Calls without a local route pass through ToSimulation to the simulation's own
 * reactor, which supplies the server's half of the dumps. Calls that finish later answer with a
 * call id, and their result is read from the event queue. Time is moved by hand through now_, and
 * pending loads run when a test calls RunPendingLoad.
 */
#include "client/ui/ui_calls.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "audio/audio_manager.h"
#include "client/core/tests/json_text.h"
#include "client/ui/bug_reporter.h"
#include "client/ui/profile_log.h"
#include "client/ui/selection.h"
#include "client/ui/tests/fake_tracker.h"
#include "client/ui/tests/save_load_fixture.h"
#include "client/ui/ui_screens.h"
#include "core/config.h"
#include "core/tests/category_level.h"
#include "lib/analytics/tests/test_servers.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/http_reactor.h"
#include "resources/resource_manager.h"

namespace veldrin::client::testing {
namespace {

// The working folder is a fresh one for the object's life: the server
// writes its Lua heap dump there.
class InTemporaryFolder {
 public:
  // The old folder is stored before the switch, since previous_ is declared first. The process id
  // in the name keeps test runs going on side by side out of each other's folder.
  InTemporaryFolder()
      : previous_(std::filesystem::current_path()),
        folder_(std::filesystem::temp_directory_path() /
                ("veldrin_ui_calls_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
  }
  ~InTemporaryFolder() {
    // The process steps out before the folder is removed, as some platforms refuse to delete the
    // current one.
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    // The error_code form reports a failed removal in a value, so it does not throw from the
    // destructor.
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path folder_;
};

// Calls the client cannot serve go to the simulation, as the remote router
// sends them to the server.
class ToSimulation : public rpc::IRouter {
 public:
  // It holds a reference to the fixture's pointer, not a copy. The router is built along with the
  // fixture, before SetUp runs, and reads whatever the pointer holds at the moment of a call.
  explicit ToSimulation(simulation::Simulation*& simulation) : simulation_(simulation) {}
  rpc::ReactorDeferredPtr Call(const rpc::Function& fn) override {
    // Noted before the call is tried, so routes the server does not know are listed too.
    forwarded.push_back(fn.route);
    try {
      return simulation_->GetCoreReactor()->Call(fn);
    } catch (const std::exception&) {
      return nullptr;  // the server knows no such call either
    }
  }

  std::vector<std::string> forwarded;

 private:
  simulation::Simulation*& simulation_;
};

// The client's other parts, recorded.
class RecordingParts : public UiCallServices, public UiScreenServices, public ProfileLogServices {
 public:
  const game_engine::RendererConfig& GetRendererConfig() override { return config; }
  // The stored config is what GetRendererConfig returns next, so a test sees a change as the
  // following call would. The flags are kept in order of arrival.
  void UpdateRendererConfig(const game_engine::RendererConfig& c, int flags) override {
    config = c;
    configFlags.push_back(flags);
  }
  game_engine::SystemStats GetRendererStats() override {
    game_engine::SystemStats stats;
    stats.gpu_renderer = "llvmpipe";
    stats.gl_version = "4.5 (Compatibility Profile) Mesa";
    return stats;
  }
  std::string GetErrorBrowserAddress() override { return "object://tmp/7"; }
  // Several interfaces write to the one steps list, which lets a test check the order of actions
  // across them, such as showing the game before announcing the screen change.
  void ShowNavGrid(const std::string& mode) override { steps.push_back("navgrid " + mode); }
  void ShowDebugShapesForEntity(const std::string& address) override {
    steps.push_back("debug shapes " + address);
  }
  json::Node GetBindingsJson() override { return ParseJson(R"({"camera.rotate": "ctrl+r"})"); }
  rpc::ReactorDeferredPtr GetPerfCountersDeferred() override { return perfCounters; }
  json::Node GetTraceStats() override { return ParseJson(R"([["traces", 3, 4]])"); }
  // The last row plays the part of the sum: the memory dump test expects 10 and 20 from it to be
  // added to the server's last row.
  json::Node GetMemoryStats() override { return ParseJson(R"([["lua", 1, 2], ["all", 10, 20]])"); }
  void DumpLuaHeaps() override { steps.push_back("lua heaps"); }

  void SetShowGame(bool show) override { steps.push_back(show ? "show game" : "show ui"); }
  void RaiseScreenChanged() override { steps.push_back("screen changed"); }
  void DropJobsAndNavigate(const std::string& address) override {
    steps.push_back("navigate " + address);
  }

  void ReplacePerfHud() override { steps.push_back("new hud"); }
  void DestroyPerfHud() override { steps.push_back("no hud"); }
  void GetRenderStats(const std::function<void(const std::string&)>& sink) override {
    sink("render stats");
  }
  std::string GetPerfHudText() override { return "hud text"; }

  game_engine::RendererConfig config;
  std::vector<int> configFlags;
  std::vector<std::string> steps;
  // One deferred for the object's life, still open; callers get the same one each time.
  rpc::ReactorDeferredPtr perfCounters = std::make_shared<rpc::ReactorDeferred>("perf");
};

// One page's call as the route "call" hands it on.
struct Reply {
  std::string state;  // "none" when the request fails (status 500)
  std::string text;
};

// Builds the services around the base fixture's connection, saves and loader, and registers the
// calls on a reactor of its own.
class UiCallsTest : public SaveLoadTest {
 protected:
  void SetUp() override {
    SaveLoadTest::SetUp();
    core_.SetRemoteRouter(server_);
    http_ = std::make_unique<rpc::HttpReactor>(core_, res::ResourceManager::GetInstance(),
                                               *connection_->GetStore());
    audio_ = std::make_unique<audio::AudioManager>();
    // Bug reports go to the FakeTracker on this machine, at the port it reports.
    TrackerEndpoint endpoint;
    endpoint.scheme = "http";
    endpoint.host = "127.0.0.1";
    endpoint.port = tracker_.GetPort();
    bugs_ = std::make_unique<BugReporter>(
        endpoint, [](const std::filesystem::path&) {}, "missing.log", root_);
    screens_ = std::make_unique<UiScreens>(parts_, "http://veldrin/home.html",
                                           "http://veldrin/loading.html");
    // A starting screen is set before the calls are registered, so the first show_game_screen of a
    // test is a real change.
    screens_->SetCurrentUIScreen(kTitleScreen, false);
    profile_ = std::make_unique<ProfileLog>(parts_);
    selection_ = std::make_unique<Selection>(*http_, nullptr);
    Register();
    // SetUp has changed the screen already; clearing here lets a test compare steps with its own
    // actions alone.
    parts_.steps.clear();
  }
  void TearDown() override {
    // Selection refers to *http_, so it is released first. The base class goes last, because http_
    // was built over the connection's store.
    selection_.reset();
    http_.reset();
    audio_.reset();
    SaveLoadTest::TearDown();
  }
  // Kept apart from SetUp so that a test can register again after changing a setting. The clock is
  // passed as a lambda over now_, so moving now_ in a test moves the time the calls see.
  void Register() {
    RegisterUiCalls({core_, *http_, core::Config::GetInstance(),
                     res::ResourceManager::GetInstance(), *audio_, *saves_, *loader_, *bugs_,
                     *screens_, *profile_, *selection_, parts_, [this] { return now_; }, nullptr});
  }

  // The name travels in the query and the arguments as raw JSON text, as from a page. A null
  // deferred becomes "none", which keeps an unanswered call distinct from a rejected one.
  Reply CallPage(const std::string& fn, const std::string& args = "[]") {
    json::Node query;
    query.Set<std::string>("fn", fn);
    const rpc::ReactorDeferredPtr d = http_->Call(query, args);
    if (!d) return {"none", ""};
    return {d->GetStateName(), ReplyText(d)};
  }

  rpc::CoreReactor core_;
  std::shared_ptr<ToSimulation> server_ = std::make_shared<ToSimulation>(simulation_);
  std::unique_ptr<rpc::HttpReactor> http_;
  std::unique_ptr<audio::AudioManager> audio_;
  FakeTracker tracker_;
  std::unique_ptr<BugReporter> bugs_;
  RecordingParts parts_;
  std::unique_ptr<UiScreens> screens_;
  std::unique_ptr<ProfileLog> profile_;
  std::unique_ptr<Selection> selection_;
  int32_t now_ = 1000;
};

TEST_F(UiCallsTest, EachCallAnswersInItsForm) {
  // Gives the get_config row a known value to read back.
  core::Config::GetInstance().Set("game.main_mod", "fixture");
  // The rows run in order within one fixture and some build on earlier ones: get_audio_config
  // returns the 0.5 and 0.25 stored by the row before it, and get_collection_status the false set
  // above it.
  const struct {
    const char* fn;
    const char* args;
    const char* state;
    const char* reply;  // exact JSON, or "" to skip
  } cases[] = {
      {"veldrin:force_reload_browser", "[]", "resolved",
       R"({"success":"true","msg":"veldrin:force_reload_browser completed"})"},
      {"veldrin:get_current_ui_screen", "[]", "resolved", R"({"screen":"title_screen"})"},
      {"veldrin:get_config", R"(["game.main_mod"])", "resolved", R"({"game.main_mod":"fixture"})"},
      {"veldrin:get_config", R"(["no.such.key"])", "resolved", "{}"},
      {"veldrin:get_config", "[]", "none", ""},
      {"veldrin:set_config", R"(["ui_test.value", {"a": [1]}])", "resolved", R"({"result":"OK"})"},
      {"veldrin:set_config", R"(["ui_test.value"])", "none", ""},
      {"veldrin:stop_sound", "[{}]", "rejected",
       R"({"error":"exception: Error getting path 'sound_id'."})"},
      {"veldrin:stop_sound", R"([{"sound_id": 12345}])", "resolved",
       R"({"success":"true","msg":"success"})"},
      {"veldrin:set_audio_config", R"([{"bgm_volume": 0.5}])", "rejected",
       R"({"error":"exception: Error getting path 'efx_volume'."})"},
      {"veldrin:set_audio_config", R"([{"bgm_volume": 0.5, "efx_volume": 0.25}])", "resolved",
       R"({"success":"true","msg":"success"})"},
      {"veldrin:get_audio_config", "[]", "resolved", R"({"bgm_volume":0.5,"efx_volume":0.25})"},
      {"veldrin:analytics:post_message_to_torvek", "[]", "rejected",
       R"({"error":"invalid arguments"})"},
      {"veldrin:set_collection_status", "[]", "rejected", ""},
      {"veldrin:set_collection_status", "[false]", "resolved",
       R"({"success":"true","msg":"success"})"},
      {"veldrin:get_collection_status", "[]", "resolved",
       R"({"has_expressed_preference":true,"collection_status":false})"},
      {"veldrin:navgrid_viz", "[]", "none", ""},
      {"veldrin:navgrid_viz", R"(["pawn"])", "resolved", ""},
      {"veldrin:show_debug_shapes_for_entity", R"(["object://game/5"])", "resolved", ""},
      {"veldrin:client:get_error_browser", "[]", "resolved",
       R"({"error_browser":"object://tmp/7"})"},
      {"veldrin:get_bindings_actions_combos", "[]", "resolved", R"({"camera.rotate":"ctrl+r"})"},
      {"veldrin:client:get_save_games", "[]", "resolved", "{}"},
      {"veldrin:client:save_game", R"(["slot", "not an object"])", "rejected",
       R"({"error":"invalid metadata"})"},
      {"veldrin:client:rename_save", R"(["missing", "x"])", "rejected",
       R"({"error":"brindlemoor:no_saveid"})"},
      {"veldrin:client:delete_save_game", R"(["missing"])", "resolved", ""},
      {"veldrin:hotload_manifest", R"(["no_such_mod"])", "resolved",
       R"({"success":"true","msg":"failed to load manifest"})"},
      {"veldrin:hotload_manifest", "[]", "rejected",
       R"({"error":"exception: index 0 out-of-bounds."})"},
      {"veldrin:set_config_options", R"(["text"])", "rejected", ""},
      {"veldrin:get_modules", "[]", "resolved", ""},
      {"veldrin:get_loaded_manifests", "[]", "resolved", ""},
      {"veldrin:client:select_entity", R"(["object://tmp/999"])", "resolved",
       R"({"success":"true","msg":"veldrin:client:select_entity completed"})"},
      {"veldrin:client:load_game_async", R"(["later"])", "resolved",
       R"({"success":"true","msg":"veldrin:client:load_game_async completed"})"},
      // No load runs and the memory profiler is off: nobody answers.
      {"veldrin:get_load_progress_deferred", "[]", "none", ""},
      {"veldrin:dump_lua_heaps", "[]", "none", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " " + c.args);
    const Reply reply = CallPage(c.fn, c.args);
    EXPECT_EQ(reply.state, c.state);
    if (*c.reply) {
      // Both sides are parsed and written again, so spacing in the expected text does not matter,
      // while names, values and order do.
      EXPECT_EQ(ParseJson(reply.text).Write(), ParseJson(c.reply).Write());
    }
  }
  EXPECT_EQ(core::Config::GetInstance().Get<json::Node>("ui_test.value").Write(), R"({"a":[1]})");
  // The exact list also shows that the other rows leave no step behind, dump_lua_heaps among them
  // while the profiler is off.
  EXPECT_EQ(parts_.steps, (std::vector<std::string>{
                              "navigate http://veldrin/home.html?current_screen=title_screen",
                              "navgrid pawn", "debug shapes object://game/5"}));
  EXPECT_FLOAT_EQ(audio_->GetBgmVolume(), 0.5f);
  EXPECT_TRUE(loader_->IsLoadPending());  // "later", at the next frame
}

// A tenth of a second of 16-bit mono silence at 8 kHz.
std::string SilentWav() {
  // Writes the low byte first, as RIFF wants its numbers: le(8000, 4) gives 40 1F 00 00 in hex,
  // since 8000 is 0x1F40.
  const auto le = [](uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xff);
    return out;
  };
  // 800 samples at 8000 a second last 0.1 s; at 2 bytes each they take 1600 bytes.
  const uint32_t samples = 800, dataBytes = samples * 2;
  // The RIFF size leaves out its own 8 bytes of tag and length: 36 + 1600 = 1636 for a file of
  // 1644. In the format block 16000 is the bytes per second, 8000 * 2, followed by 2 bytes per
  // frame and 16 bits per sample.
  return "RIFF" + le(36 + dataBytes, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(1, 2) +
         le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2) + "data" + le(dataBytes, 4) +
         std::string(dataBytes, '\0');
}

TEST_F(UiCallsTest, SoundsPlayAndReportTheirId) {
  lua::testing::WriteModFile(root_, "fixture", "beep.wav", SilentWav());
  // Reset comes after the file is written, so the lookups below start with beep.wav in place.
  res::ResourceManager::GetInstance().Reset();
  const Reply missing = CallPage("veldrin:play_sound", R"([{"track": "fixture/none.ogg"}])");
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(ParseJson(missing.text).Get<std::string>("error").rfind("exception: ", 0), 0u);
  const Reply played = CallPage("veldrin:play_sound", R"([{"track": "fixture/beep.wav"}])");
  EXPECT_EQ(played.state, "resolved") << played.text;
  // The id itself is not fixed, just that one is reported.
  EXPECT_NE(ParseJson(played.text).FindMember("sound_id"), nullptr);
  EXPECT_EQ(ParseJson(CallPage("veldrin:play_sound", "[{}]").text).Get<std::string>("error"),
            "exception: Error getting path 'track'.");
}

TEST_F(UiCallsTest, ScreensChangeOnceAndReloadOnlyWhenAsked) {
  EXPECT_EQ(CallPage("veldrin:show_game_screen").state, "resolved");
  EXPECT_EQ(parts_.steps, (std::vector<std::string>{"show game", "screen changed"}));
  CallPage("veldrin:show_game_screen");
  EXPECT_EQ(parts_.steps.size(), 2u);  // already shown: nothing
  EXPECT_EQ(ParseJson(CallPage("veldrin:get_current_ui_screen").text).Get<std::string>("screen"),
            "game_screen");

  parts_.steps.clear();
  // The flag asks for a reload, which adds the navigation as a third step; the plain
  // show_game_screen call above gave two.
  screens_->SetCurrentUIScreen(kLoadingScreen, true);
  EXPECT_EQ(parts_.steps, (std::vector<std::string>{"show ui", "screen changed",
                                                    "navigate http://veldrin/loading.html"}));

  // The loading page is no page of the game's screen: leaving it brings the
  // homepage back even unasked.
  parts_.steps.clear();
  CallPage("veldrin:show_game_screen");
  ASSERT_EQ(parts_.steps.size(), 3u);
  EXPECT_EQ(parts_.steps[2].rfind("navigate ", 0), 0u);
  EXPECT_NE(parts_.steps[2].find("?current_screen=game_screen"), std::string::npos)
      << parts_.steps[2];
}

TEST_F(UiCallsTest, RendererOptionsAreReportedAndChangedOneByOne) {
  // Locks the width, which shows both in the report below and in how the later change is treated.
  parts_.config.screen_width.allowed = false;
  const json::Node options = ParseJson(CallPage("veldrin:get_config_options").text);
  std::vector<std::string> names;
  for (const json::Node& member : options) names.push_back(member.GetName());
  // The member order is compared too, not just the set of names.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "shadows", "msaa", "vsync", "xres", "yres", "fullscreen", "shadow_quality",
                       "max_lights", "max_shadows", "draw_distance", "gfx_card_renderer",
                       "gfx_card_driver", "use_high_quality", "enable_ssao"}));
  EXPECT_EQ(options.Get<json::Node>("xres").Write(), R"({"value":1280,"allowed":false})");
  EXPECT_EQ(options.Get<std::string>("gfx_card_renderer"), "llvmpipe");

  // A copy, because the calls below replace parts_.config itself.
  const game_engine::RendererConfig before = parts_.config;
  CallPage("veldrin:set_config_options", R"([{"vsync": false, "xres": 9}])");
  EXPECT_FALSE(parts_.config.enable_vsync.value);
  // The 9 sent for xres is dropped, the width having been marked as not allowed. Options missing
  // from the request, msaa and shadows here, keep their values and are not reset to defaults.
  EXPECT_EQ(parts_.config.screen_width.value, before.screen_width.value);
  EXPECT_EQ(parts_.config.msaa_samples.value, before.msaa_samples.value);
  EXPECT_EQ(parts_.config.enable_shadows.value, before.enable_shadows.value);
  CallPage("veldrin:set_config_options", R"([{"persistConfig": true, "draw_distance": 250.5}])");
  EXPECT_FLOAT_EQ(parts_.config.draw_distance.value, 250.5f);
  // One update per call, not per option. The first passes 2; with persistConfig the flags are 6,
  // so that option adds 4.
  EXPECT_EQ(parts_.configFlags, (std::vector<int>{2, 6}));
}

TEST_F(UiCallsTest, AboutInfoAndModsDescribeTheBuild) {
  const json::Node about = ParseJson(CallPage("veldrin:client_about_info").text);
  EXPECT_EQ(about.Get<std::string>("architecture"), "x64");
  EXPECT_EQ(about.Get<std::string>("product_file_version_string"), "0.22.0.735");
  EXPECT_EQ(about.Get<int>("product_build_number"), 735);
  // The revision must be a full hash of 40 lower-case hex digits; a shortened one fails.
  EXPECT_TRUE(
      std::regex_match(about.Get<std::string>("product_revision"), std::regex("[0-9a-f]{40}")));
  EXPECT_EQ(about.Get<json::Node>("mod_conflicts").GetType(), json::JSON_ARRAY);

  const json::Node mods = ParseJson(CallPage("veldrin:get_installed_mods").text);
  std::vector<std::string> names;
  for (const json::Node& member : mods) names.push_back(member.GetName());
  // An empty list would pass the sort check and leave mods.begin() below with nothing to point at,
  // so the test stops here.
  ASSERT_FALSE(names.empty());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(mods.begin()->FindMember("userEnabled"), nullptr);
}

TEST_F(UiCallsTest, DumpsJoinTheServersHalf) {
  const Reply memory = CallPage("veldrin:dump_memory_stats");
  ASSERT_EQ(memory.state, "resolved");
  const json::Node stats = ParseJson(memory.text);
  EXPECT_EQ(stats.Get<json::Node>("client").Write(), R"([["lua",1,2],["all",10,20]])");
  const json::Node server = stats.Get<json::Node>("server");
  // Stops on an empty table, whose size less one would not be a valid index.
  ASSERT_GT(server.GetSize(), 0u);
  const json::Node last = server.Get<json::Node>(server.GetSize() - 1);
  const json::Node total = stats.Get<json::Node>("total");
  EXPECT_EQ(total.Get<std::string>(0), "total");
  // The total adds the last row of each half, not all rows: the client's 10 and 20 plus whatever
  // the server's last row holds, which varies from run to run.
  EXPECT_DOUBLE_EQ(total.Get<double>(1), 10 + last.Get<double>(1));
  EXPECT_DOUBLE_EQ(total.Get<double>(2), 20 + last.Get<double>(2));

  const json::Node traces = ParseJson(CallPage("veldrin:dump_trace_stats").text);
  EXPECT_EQ(traces.Get<json::Node>("client").Write(), R"([["traces",3,4]])");
  EXPECT_NE(traces.FindMember("server"), nullptr);
  // Trace counts are joined side by side with no total, unlike the memory dump.
  EXPECT_EQ(traces.FindMember("total"), nullptr);
}

TEST_F(UiCallsTest, ADumpWhoseServerHalfFailsIsRejected) {
  // A local route answers before the remote router.
  core_.AddRoute("veldrin:server:dump_trace_stats", [](const rpc::Function&) {
    auto refused = std::make_shared<rpc::ReactorDeferred>("refused");
    // Rejected before it is returned, so the joined dump meets a half that has failed already.
    refused->RejectWithMsg("server busy");
    return refused;
  });
  const Reply reply = CallPage("veldrin:dump_trace_stats");
  EXPECT_EQ(reply.state, "rejected");
  // The server's own message reaches the page unchanged.
  EXPECT_EQ(ParseJson(reply.text).Get<std::string>("error"), "server busy");
}

// A call still open when it returns gives the page a call_id at once; the outcome follows as an
// event with the same id.
TEST_F(UiCallsTest, DeferredCallsReachThePageAsEvents) {
  // The profile log resolves with a text that is no JSON: the page gets {}.
  const Reply started = CallPage("veldrin:client:log_profile");
  const int callId = ParseJson(started.text).Get<int>("call_id", -1);
  EXPECT_EQ(ParseJson(started.text).Get<std::string>("type"), "veldrin_call_deferred");
  EXPECT_EQ(parts_.steps, std::vector<std::string>{"new hud"});
  // The clock goes from 1000 to 6000, exactly 5000 after the start, and the log still runs. One
  // more, 6001, ends it: the span has to be exceeded, not just reached.
  now_ += 5000;
  profile_->Update(now_);
  EXPECT_TRUE(profile_->IsLogging());
  now_ += 1;
  profile_->Update(now_);
  EXPECT_FALSE(profile_->IsLogging());
  EXPECT_EQ(parts_.steps.back(), "no hud");

  const json::Node events = ParseJson(CallPage("veldrin:get_events").text);
  ASSERT_EQ(events.GetSize(), 1u);
  const json::Node event = events.Get<json::Node>(0);
  EXPECT_EQ(event.Get<std::string>("type"), "veldrin_call_done");
  // The id is what ties this event to the call that started the log.
  EXPECT_EQ(event.Get<int>("data.call_id"), callId);
  EXPECT_EQ(event.Get<json::Node>("data.data").Write(), "{}");

  // A load asked by a page waits for the next frame; its deferred is the
  // one a page that did not start it follows.
  EXPECT_EQ(CallPage("veldrin:client:load_game", R"(["missing"])").state, "resolved");
  EXPECT_TRUE(loader_->IsLoadPending());
  // Takes the place of the next frame. The save does not exist, so the failure appears now, as an
  // event, although the call itself had resolved.
  loader_->RunPendingLoad();
  const json::Node failed = ParseJson(CallPage("veldrin:get_events").text);
  EXPECT_EQ(failed.Get<json::Node>(0).Get<std::string>("type"), "veldrin_call_fail");
  EXPECT_EQ(failed.Get<json::Node>(0).Get<std::string>("data.data.error"),
            "save missing does not exist");

  EXPECT_EQ(CallPage("veldrin:client:return_to_main_menu").state, "resolved");
  // Returning to the menu is also carried out as a pending load. Once it has run, the progress
  // call has a deferred to return, where the table above got "none".
  loader_->RunPendingLoad();
  EXPECT_EQ(CallPage("veldrin:get_load_progress_deferred").state, "resolved");  // the marker
}

TEST_F(UiCallsTest, BrowserLogLinesGoToTheBrowserCategory) {
  veldrin::testing::ScopedCategoryLevel level(log::categories.browser, 1);
  // After JSON decoding the argument is two lines: first, then second with one backslash and a
  // quoted x. The checks below expect one log entry for each, with the escapes gone.
  const Reply reply = CallPage("veldrin:browser_log", R"(["first\nsecond \\ \"x\""])");
  EXPECT_EQ(reply.state, "resolved");
  EXPECT_EQ(ParseJson(reply.text).Get<std::string>("msg", "").rfind("could not remove trace", 0),
            0u);
  EXPECT_EQ(LogTextsWith("first").size(), 1u);
  EXPECT_EQ(LogTextsWith("second \\ \"x\"").size(), 1u);
}

// Every piece between newlines is a line, the empty ones included.
TEST_F(UiCallsTest, BrowserLogWritesAnEmptyPieceAsAnEmptyLine) {
  veldrin::testing::ScopedCategoryLevel level(log::categories.browser, 1);
  // A newline separates pieces and does not end them: "a\n" gives "a" and an empty line, and two
  // leading newlines give two empty lines before "b".
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"([""])", {""}},
      {R"(["a\n"])", {"a", ""}},
      {R"(["\n\nb"])", {"", "", "b"}},
  };
  for (const auto& [args, expected] : cases) {
    // The log goes on growing through the cases, so each case looks just at the entries added
    // after this count.
    const size_t before = log_->Entries().size();
    CallPage("veldrin:browser_log", args);
    std::vector<std::string> lines;
    const std::vector<veldrin::testing::LogFile::Entry> entries = log_->Entries();
    for (size_t i = before; i < entries.size(); ++i) {
      // Other categories may write during the call, and their entries are passed over.
      if (entries[i].category == "browser") lines.push_back(entries[i].message);
    }
    EXPECT_EQ(lines, expected) << args;
  }
}

TEST_F(UiCallsTest, BugReportsAnswerThroughTheirDeferred) {
  // Both tracker addresses get an answer, and the issue's JSON is what the page receives: id 3
  // comes back as issue.id.
  tracker_.SetAnswer("/uploads.json", 201, R"({"upload":{"token":"t"}})");
  tracker_.SetAnswer("/issues.json", 201, R"({"issue":{"id":3}})");
  const Reply reply = CallPage("veldrin:post_redmine_issues",
                               R"([{"issue": {"subject": "s"}}, {"screenshot": false}])");
  EXPECT_EQ(reply.state, "resolved");
  EXPECT_EQ(ParseJson(reply.text).Get<int>("issue.id"), 3);
  // Without arguments the call is rejected, not left unanswered.
  EXPECT_EQ(CallPage("veldrin:post_redmine_issues", "[]").state, "rejected");
}

TEST_F(UiCallsTest, TheMemoryProfilerAddsTheHeapDump) {
  // Set before Register below, which is run again so that the calls are bound with the profiler
  // on; with it off the same call gives "none" in the table test.
  core::Config::GetInstance().Set("lua.enable_memory_profiler", true);
  // Entered before the dump and held to the end of the test, so the server's file lands there and
  // is removed with the folder.
  const InTemporaryFolder folder;
  Register();
  // Clears routes noted earlier, so the list compared below holds just what this dump forwards.
  server_->forwarded.clear();
  EXPECT_EQ(CallPage("veldrin:dump_lua_heaps").state, "resolved");
  EXPECT_EQ(parts_.steps, std::vector<std::string>{"lua heaps"});
  // One page call makes both halves dump: the client through its parts, the server through this
  // forwarded route.
  EXPECT_EQ(server_->forwarded, std::vector<std::string>{"veldrin:write_lua_memory_profile"});
}

TEST_F(UiCallsTest, ExitEndsTheProcessAtOnce) {
  // In this style googletest starts the test binary afresh for the child instead of carrying on
  // from a bare fork, which matters when threads are already running. The child goes through SetUp
  // again before the call.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CallPage("veldrin:exit"), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace veldrin::client::testing
