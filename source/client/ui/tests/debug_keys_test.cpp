/*
 * Feeds key presses through a real InputDispatcher into DebugKeys and checks which actions come
 * out. RecordingActions turns most calls into lines of text and keeps the rest as plain flags,
 * while FakeBrowser collects the input that no handler took. Each test registers the handlers
 * first, because the dispatcher knows none before that. State such as the current debug view lives
 * in DebugKeys across presses, so the order of presses within a test matters.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/ui/debug_keys.h"
#include "client/ui/input_dispatcher.h"
#include "client/ui/tests/fake_browser.h"
#include "core/config.h"

namespace veldrin::client {
namespace {

using game_engine::Input;

// Every action as a line of text, in order.
class RecordingActions : public DebugKeyActions {
 public:
  void CallRoute(const std::string& route, const json::Node& args) override {
    done.push_back(route + " " + args.Write());
  }
  void ReloadBrowser() override { done.push_back("reload browser"); }
  bool IsSaveAndReloadPending() override { return savePending; }
  void SaveAndReload(const std::string& id, const std::string& name) override {
    done.push_back("save and reload " + id + " " + name);
  }
  void TakeScreenshot(const std::string& prefix) override {
    done.push_back("screenshot " + prefix);
  }
  void SaveGame(const std::string& id, const std::string& name) override {
    done.push_back("save " + id + " " + name);
  }
  void LoadGame(const std::string& id) override { done.push_back("load " + id); }
  bool HasPerfHud() override { return hud; }
  bool HasPerfOverlay() override { return overlay; }
  // Leaves no line in the record; the stored flags are what HasPerfHud and HasPerfOverlay answer
  // at the next press.
  void SetPerfDisplays(bool h, bool o) override {
    hud = h;
    overlay = o;
  }
  std::optional<Entity> GetSelectedEntity() override { return selected; }
  void ShowDebugShapes(int32_t value) override {
    done.push_back("shapes " + std::to_string(value));
  }
  // On a miss the two outputs are left as they were.
  bool QueryUnderMouse(csg::Point<double, 3>& point, csg::Point<double, 3>& normal) override {
    if (!hit) return false;
    point = hitPoint;
    normal = hitNormal;
    return true;
  }

  std::vector<std::string> done;
  bool savePending = false, hud = false, overlay = false, hit = false;
  std::optional<Entity> selected;
  csg::Point<double, 3> hitPoint, hitNormal;
};

// Builds a key-down event with the modifiers given both as a mask and as single flags. The bits
// are 1 for shift, 2 for ctrl, 4 for alt and 8 for super, so 3 means shift and ctrl together.
Input Press(int key, int mods = 0) {
  Input input;
  input.type = Input::KEYBOARD;
  input.keyboard.key = key;
  input.keyboard.down = true;
  input.keyboard.mods = mods;
  input.keyboard.shift = mods & 1;
  input.keyboard.ctrl = mods & 2;
  input.keyboard.alt = mods & 4;
  input.keyboard.super = mods & 8;
  return input;
}

class DebugKeysTest : public ::testing::Test {
 protected:
  void Register(bool debug, bool profiler = false) {
    DebugKeys::Settings settings;
    settings.enableDebugKeys = debug;
    settings.enableCpuProfiler = profiler;
    keys_.RegisterKeyHandlers(dispatcher_, settings);
  }
  // Clears both records first, so the result and browser_.inputs speak of this one press only.
  std::vector<std::string> Press(int key, int mods = 0) {
    actions_.done.clear();
    browser_.inputs.clear();
    // The qualifier is needed because this member hides the free function of the same name.
    dispatcher_.DispatchInput(client::Press(key, mods));
    return actions_.done;
  }
  using Done = std::vector<std::string>;

  testing::FakeBrowser browser_;
  InputDispatcher dispatcher_{browser_};
  RecordingActions actions_;
  DebugKeys keys_{actions_, core::Config::GetInstance()};
};

TEST_F(DebugKeysTest, WithoutDebugKeysOnlyF5AndPrintScreenHaveHandlers) {
  Register(false);
  EXPECT_EQ(Press(294), Done{"reload browser"});
  EXPECT_EQ(Press(283), Done{"screenshot screenshot"});
  EXPECT_EQ(Press(294, 1), Done{}) << "shift+F5 needs debug keys";
  EXPECT_TRUE(browser_.inputs.empty()) << "and is still taken";
  // Ctrl+F5 does not reload either: modifiers must match and are not just ignored.
  EXPECT_EQ(Press(294, 2), Done{});
  Press(290);
  EXPECT_EQ(browser_.inputs.size(), 1u) << "F1 goes on to the browser";
}

TEST_F(DebugKeysTest, TheDebugTable) {
  Register(true);
  // An empty list means that the key is taken but does nothing, as with shift+ctrl+F5; the check
  // on browser_.inputs in the loop tells that apart from a key without a handler. F6 and F7 share
  // the id hotkey_save, so the one loads what the other saved.
  const struct {
    int key, mods;
    Done done;
  } cases[] = {
      {294, 1, {"save and reload shift_f5_save Shift+F5 Save"}},
      {294, 3, {}},
      {291, 0, {}},
      {292, 0, {"veldrin:toggle_step_paths []"}},
      {293, 0, {"veldrin:step_paths []"}},
      {297, 0, {"veldrin:step_topology []"}},
      {295, 0, {"save hotkey_save F6 Save"}},
      {296, 0, {"load hotkey_save"}},
      {298, 0, {"veldrin:toggle_debug_nodes []"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Press(c.key, c.mods), c.done);
    EXPECT_TRUE(browser_.inputs.empty());
  }
  // While a save is still pending, another shift+F5 is dropped rather than queued.
  actions_.savePending = true;
  EXPECT_EQ(Press(294, 1), Done{});
  // The exception passes out through DispatchInput to the caller.
  EXPECT_THROW(Press(284), CrashKeyException);
}

TEST_F(DebugKeysTest, TheCpuProfilerTakesF7AndKeypad2) {
  core::Config::GetInstance().Set<bool>("simulation.profile_long_frames", false);
  Register(true, true);
  // With the profiler enabled, F7 toggles it and no longer loads the saved game as in the table
  // above.
  EXPECT_EQ(Press(296), Done{"veldrin:toggle_cpu_profile []"});
  core::Config::GetInstance().Set<bool>("simulation.profile_long_frames", true);
  EXPECT_EQ(Press(322), Done{"veldrin:toggle_profile_long_ticks []"});
  // The configuration is one shared instance, so the value is put back to false for the tests that
  // follow.
  core::Config::GetInstance().Set<bool>("simulation.profile_long_frames", false);
}

TEST_F(DebugKeysTest, F10TogglesOneDisplayAndEndsTheOther) {
  Register(true);
  Press(299);
  EXPECT_TRUE(actions_.hud);
  // Shift+F10 turns the overlay on and the other display off in one step. Pressing the same
  // combination again turns the overlay off and brings nothing back.
  Press(299, 1);
  EXPECT_FALSE(actions_.hud);
  EXPECT_TRUE(actions_.overlay);
  Press(299, 1);
  EXPECT_FALSE(actions_.overlay);
  Press(299);
  Press(299);
  EXPECT_FALSE(actions_.hud);
}

TEST_F(DebugKeysTest, F11CyclesSelectedAllNone) {
  Register(true);
  // The first step of the cycle is the selected entity. Without a selection nothing is sent, but
  // the cycle still moves on, so the next press asks for all with -1 and the one after for none
  // with 0.
  EXPECT_EQ(Press(300), Done{}) << "nothing selected: the slot stays";
  EXPECT_EQ(Press(300), Done{"shapes -1"});
  EXPECT_EQ(Press(300), Done{"shapes 0"});
  actions_.selected = DebugKeyActions::Entity{42, "object://game/42"};
  EXPECT_EQ(Press(300), Done{"shapes 42"});
  EXPECT_EQ(keys_.GetDebugShapesMode(), 1);
  actions_.done.clear();
  // Without an entity the call sends 0, which clears the shapes, while the mode stays at 1, the
  // selected step.
  keys_.ShowDebugShapesForEntity("object://game/9", std::nullopt);
  EXPECT_EQ(actions_.done, Done{"shapes 0"});
  EXPECT_EQ(keys_.GetDebugShapesMode(), 1);
}

TEST_F(DebugKeysTest, TheNavGridViewAsksEveryFrameWhileOn) {
  Register(true);
  keys_.UpdateNavGridDebug();
  EXPECT_TRUE(actions_.done.empty());
  // The key only changes the mode; the request is sent by UpdateNavGridDebug.
  EXPECT_EQ(Press(290), Done{}) << "switching on sends nothing at once";
  actions_.hit = true;
  actions_.hitPoint = csg::Point<double, 3>(1.5, 2.0, -0.5);
  actions_.hitNormal = csg::Point<double, 3>(0, 1, 0);
  actions_.selected = DebugKeyActions::Entity{7, "object://game/7"};
  keys_.UpdateNavGridDebug();
  // Nothing has changed since the last call, and still the same request is sent again.
  keys_.UpdateNavGridDebug();
  // The cell fits the hit point moved along the normal and rounded down: 1.5 gives 1, 2.0 + 1
  // gives 3, and -0.5 gives -1, where cutting off the fraction would give 0.
  const std::string request =
      R"(veldrin:debug_navgrid [{"enabled":true,"mode":"navgrid","cursor":{"x":1,"y":3,"z":-1},"pawn":"object://game/7"}])";
  EXPECT_EQ(actions_.done, (Done{request, request}));
  // With nothing under the mouse the view is cleared by a "none" request, yet the mode stays on,
  // as the next press shows.
  actions_.hit = false;
  actions_.done.clear();
  keys_.UpdateNavGridDebug();
  EXPECT_EQ(actions_.done, Done{R"(veldrin:debug_navgrid [{"mode":"none"}])"});
  // Shift+F1 replaces the navgrid mode without a "none" in between. Pressed again in its own mode
  // it switches the view off and sends "none" at once.
  EXPECT_EQ(Press(290, 1), Done{}) << "straight to another mode";
  EXPECT_EQ(keys_.GetNavGridMode(), "water_tight");
  EXPECT_EQ(Press(290, 1), Done{R"(veldrin:debug_navgrid [{"mode":"none"}])"});
  EXPECT_EQ(keys_.GetNavGridMode(), "none");
}

}  // namespace
}  // namespace veldrin::client
