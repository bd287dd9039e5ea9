// Input captures, the input classes, the key constants and the binding
// system, driven from client scripts over the client's real dispatcher and
// the window's input record.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/lua/client_parts.h"
#include "client/lua/tests/client_lua_fixture.h"
#include "client/tests/client_fixture.h"
#include "client/ui/bindings.h"
#include "client/ui/client_input.h"
#include "client/ui/tests/fake_browser.h"
#include "core/config.h"
#include "game_engine/legacy_game_engine/window_input.h"
#include "lib/json/node.h"
#include "lib/lua/luabind.h"
#include "resources/resource_manager.h"

namespace veldrin::lua::client::testing {
namespace {

namespace vc = ::veldrin::client;
using game_engine::Input;

// The Lua chunks below spell these codes as plain numbers (65, 66), so a change here has to be
// made in the scripts and in the expected journals too.
constexpr int kA = 65, kB = 66, kS = 83;

// A client over a browser that covers nothing, so every event reaches the
// captures; the window's record feeds its dispatcher.
class InputLuaTest : public ClientLuaTest {
 protected:
  // The client has to be built first, because both the Lua parts and the window callback are taken
  // from it. GetInput is asserted since each test goes through the input object it returns.
  void SetUp() override {
    ClientLuaTest::SetUp();
    client_ = std::make_unique<vc::Client>();
    client_->Initialize(vc::testing::Services(), std::make_unique<vc::testing::FakeBrowser>());
    ASSERT_NE(client_->GetInput(), nullptr);
    SetClientParts(L, client_->GetLuaParts());
    // The lambda asks for the dispatcher anew on each event instead of keeping a reference, so the
    // window may only be driven while client_ is set, that is, between SetUp and TearDown.
    window_.SetCallback([this](const Input& input) { Dispatcher().DispatchInput(input); });
  }
  void TearDown() override {
    // Captures still held by scripts outlive the client here.
    client_.reset();
    ClientLuaTest::TearDown();
  }

  vc::InputDispatcher& Dispatcher() { return client_->GetInput()->GetDispatcher(); }
  // A native capture older than every script's, recording the keys that
  // reach it.
  void AddNativeCapture() {
    // The id is drawn when the handler is added, and newer captures are asked first. A test must
    // therefore call this before its script captures input if the native handler is to come last.
    Dispatcher().AddInputCaptureHandler(Dispatcher().NextInputCaptureId(),
                                        [this](const Input& input) {
                                          // The key is noted for whatever event arrives, so tests
                                          // that read native_ send key events only. Answering
                                          // false leaves the event free for others. The list keeps
                                          // growing over a test and is not emptied by TakeJournal.
                                          native_.push_back(input.keyboard.key);
                                          return false;
                                        });
  }

  std::unique_ptr<vc::Client> client_;
  game_engine::WindowInput window_{[] { return std::optional<csg::Point<int, 2>>({0, 0}); }};
  std::vector<int> native_;
};

// Three captures share one stream of events: old, then silent, which has no handler, then new. The
// silent one sits between the two that write to the journal, so "old" entries also show that a
// capture without a handler lets events pass.
TEST_F(InputLuaTest, NewerCapturesSeeEventsFirstAndATrueAnswerTakesTheEvent) {
  Script(R"(
    local function recorder(name, answer)
      return function(input)
        table.insert(journal, name .. " " .. input.keyboard.key)
        return answer(input.keyboard.key)
      end
    end
    old = client.capture_input()
    old:on_input(recorder("old", function() return nil end))
    silent = client.capture_input()
    new = client.capture_input()
    -- Takes A only; B gets the answer nil, S gets no answer at all.
    new:on_input(recorder("new", function(key)
      if key == 65 then return true end
      if key == 66 then return nil end
    end)))");
  // A is written by new alone, which answers true and ends the walk. B gets an explicit nil and S
  // falls off the end of the function with no value at all; both count as not taken, so old writes
  // an entry after new for each.
  for (int key : {kA, kB, kS}) window_.OnKey(key, true, 0);
  EXPECT_EQ(TakeJournal(),
            (std::vector<std::string>{"new 65", "new 66", "old 66", "new 83", "old 83"}));

  // Lua's truth: anything but nil and false takes the event.
  const struct {
    // This is Lua source pasted into the handler's return statement, so "''" is an empty string
    // and "{}" an empty table.
    const char* answer;
    bool taken;
  } answers[] = {{"false", false}, {"0", true}, {"''", true}, {"{}", true}, {"nil", false}};
  // A second on_input on the same capture replaces its handler, and the new one no longer writes
  // to the journal. What is left is the entry of old: one when the answer lets the event pass,
  // none when it was taken.
  for (const auto& c : answers) {
    Script(std::string("new:on_input(function() return ") + c.answer + " end)");
    window_.OnKey(kA, true, 0);
    EXPECT_EQ(TakeJournal().size(), c.taken ? 0u : 1u) << c.answer;
  }
}

// The order of age is native, keep, gone, taker, and events walk it from the end. Each step
// removes captures from the newer end and checks how far the next key gets.
TEST_F(InputLuaTest, ACaptureEndsAtDestroyOrWhenCollectedAndLeavesTheOthers) {
  AddNativeCapture();
  // The second destroy on the same capture must do nothing, and a handler given after destroy is
  // accepted without an error. The chunk itself would fail the test if either call raised.
  Script(R"(
    keep = client.capture_input()
    keep:on_input(function(input) table.insert(journal, "keep " .. input.keyboard.key) end)
    gone = client.capture_input()
    gone:on_input(function(input) table.insert(journal, "gone " .. input.keyboard.key) end)
    gone:destroy()
    gone:destroy()
    -- Accepted, never called.
    gone:on_input(function() table.insert(journal, "called after destroy") return true end)
    taker = client.capture_input()
    taker:on_input(function() return true end))");
  // The taker is the newest and answers true, so A reaches neither keep nor the native handler,
  // and both records stay empty.
  window_.OnKey(kA, true, 0);
  EXPECT_TRUE(TakeJournal().empty());
  EXPECT_TRUE(native_.empty());

  // Freed without destroy: its handler leaves the client's list.
  Script("taker = nil gone = nil collectgarbage() collectgarbage()");
  // With the taker gone, B reaches keep, whose handler returns nothing, and so goes on to the
  // native one. Had the collected taker stayed in the list, both records would still be empty.
  window_.OnKey(kB, true, 0);
  EXPECT_EQ(TakeJournal(), std::vector<std::string>{"keep 66"});
  EXPECT_EQ(native_, std::vector<int>{kB});

  // This time the capture is destroyed and collected, so both ways of ending it run on one object.
  // The native list still holds B from before, which is why S is expected as its second entry.
  Script("keep:destroy() keep = nil collectgarbage()");
  window_.OnKey(kS, true, 0);
  EXPECT_TRUE(TakeJournal().empty());
  EXPECT_EQ(native_, (std::vector<int>{kB, kS}));
}

// The killer is newer and runs first, and it ends the very capture that would be asked next. It
// returns nothing, so the event does go on; the walk has to notice that the list changed under it
// and skip the victim.
TEST_F(InputLuaTest, ACaptureThatDestroysAnotherDuringAnEventDoesNotCallIt) {
  // Two collections are run because Lua finalizes an object in one cycle and frees its memory in a
  // later one. After both, the victim's userdata is really gone while the dispatch is still under
  // way.
  Script(R"(
    victim = client.capture_input()
    victim:on_input(function() table.insert(journal, "victim") end)
    killer = client.capture_input()
    killer:on_input(function()
      victim:destroy()
      victim = nil
      collectgarbage()
      collectgarbage()
      table.insert(journal, "killer")
    end))");
  window_.OnKey(kA, true, 0);
  EXPECT_EQ(TakeJournal(), std::vector<std::string>{"killer"});
}

// Each event is written as one line of text, with the button queries as five digits for the
// numbers 0, 1, 2, 16 and 17. The window's button 0 shows up in the second digit, the query for 1;
// the numbers 0 and 17 are asked to show that values off either end read as false.
TEST_F(InputLuaTest, MouseEventsReadThroughTheClassesWithButtonsCountedFromOne) {
  Script(R"(
    local function bools(f)
      local text = ""
      for _, n in ipairs({0, 1, 2, 16, 17}) do text = text .. (f(n) and "1" or "0") end
      return text
    end
    capture = client.capture_input()
    capture:on_input(function(input)
      assert(input.type == _veldrin.client.Input.MOUSE)
      local m = input.mouse
      table.insert(journal, string.format("%d,%d d%d,%d w%d in%s drag%s up%s down%s held%s",
        m.x, m.y, m.dx, m.dy, m.wheel, tostring(m.in_client_area), tostring(m.dragging),
        bools(function(n) return m:up(n) end), bools(function(n) return m:down(n) end),
        bools(function(n) return m:button(n) end)))
    end))");
  // Entering comes first so that the later events read as inside the client area. How many events
  // it sends is left open, which is why only the last six lines are compared.
  window_.OnMouseEnter(1);
  window_.OnMouseMove(30, 40);
  // A press moves nothing: position and delta stay those of the move before it, (30, 40) in both.
  // down is set for this one event, while button stays set until the release.
  window_.OnMouseButton(0, true);
  window_.OnMouseMove(45, 40);  // past the drag distance
  window_.OnMouseButton(0, false);
  window_.OnMouseMove(46, 41);
  // The wheel value 2.7 is expected as w2, so its fraction is dropped. The delta d1,1 is left over
  // from the last move, since turning the wheel does not clear it.
  window_.OnMouseWheel(2.7);
  const std::vector<std::string> journal = TakeJournal();
  // This must stop the test when it fails, because journal.end() - 6 on a shorter vector would be
  // undefined behaviour.
  ASSERT_GE(journal.size(), 6u);
  const std::vector<std::string> last(journal.end() - 6, journal.end());
  EXPECT_EQ(last, (std::vector<std::string>{
                      "30,40 d30,40 w0 intrue dragfalse up00000 down00000 held00000",
                      "30,40 d30,40 w0 intrue dragfalse up00000 down01000 held01000",
                      "45,40 d15,0 w0 intrue dragtrue up00000 down00000 held01000",
                      // The release still drags; the next event no longer.
                      "45,40 d15,0 w0 intrue dragtrue up01000 down00000 held00000",
                      "46,41 d1,1 w0 intrue dragfalse up00000 down00000 held00000",
                      "46,41 d1,1 w2 intrue dragfalse up00000 down00000 held00000"}));

  // The last position the client saw, in real coordinates.
  Script(R"(
    local p = client.get_mouse_position()
    assert(p.x == 46 and p.y == 41, tostring(p)))");
}

// A key event writes two lines and a raw event three, so two key events and one raw event give the
// seven strings expected below.
TEST_F(InputLuaTest, KeyboardAndRawEventsAndTheTextOfEveryClass) {
  Script(R"(
    capture = client.capture_input()
    capture:on_input(function(input)
      local k = input.keyboard
      table.insert(journal, string.format("%s %s %d %d %s %s", tostring(input), tostring(k),
        input.type, k.key, k.mods, tostring(k.down)))
      if input.type == _veldrin.client.Input.RAW_INPUT then
        table.insert(journal, tostring(input.raw_input) .. " " .. input:get_type_name())
      end
      table.insert(journal, "focused " .. tostring(input.focused))
    end))");
  // A focus change adds no line to the journal. The state is carried by the events that follow, so
  // both key events read true and the raw event after the second change reads false.
  window_.OnFocusChanged(true);
  window_.OnKey(kS, true, 3);
  window_.OnKey(kS, false, 0);
  window_.OnFocusChanged(false);
  window_.OnRawInput(0x100, 0x41, 0);
  EXPECT_EQ(TakeJournal(), (std::vector<std::string>{
                               "[Input] [KeyboardInput] 2 83 3 true", "focused true",
                               "[Input] [KeyboardInput] 2 83 0 false", "focused true",
                               // The other parts keep the last key event.
                               "[Input] [KeyboardInput] 4 83 0 false",
                               "[RawInput] struct veldrin::game_engine::Input", "focused false"}));
  // The type name is asked of the class itself with a dot here, and of an instance with a colon in
  // the handler above; both forms have to work.
  Script(R"(
    local c = _veldrin.client
    assert(tostring(c.capture_input()) == "[CaptureInputPromise]")
    assert(c.MouseInput.get_type_name() == "struct veldrin::game_engine::MouseInput")
    assert(c.Input.KEYBOARD == 2 and c.Input.RAW_INPUT == 4))");
}

// The script keeps only input.mouse and lets the Input around it go. The part has to keep its
// event alive, or the fields read after the collection would come from freed memory.
TEST_F(InputLuaTest, APartHeldAfterTheCallbackKeepsItsEventReadable) {
  Script(R"(
    capture = client.capture_input()
    capture:on_input(function(input) kept = input.mouse end))");
  // Two moves are sent so that kept is overwritten: the part of the first event becomes garbage,
  // and the second is the one read back. Its dx is 56 - 12 = 44.
  window_.OnMouseMove(12, 34);
  window_.OnMouseMove(56, 78);  // a new copy; the first may be collected
  Script(R"(
    local first = kept
    collectgarbage() collectgarbage()
    assert(first.x == 56 and first.y == 78 and first.dx == 44, first.x))");
}

// The handler raises for A alone. That event's dispatch stops there, so the older native handler
// misses it, yet the capture stays in place and B passes through to the native list.
TEST_F(InputLuaTest, AFailingCaptureEndsOnlyThatEventsDispatchAndLeavesNoStack) {
  AddNativeCapture();
  Script(R"(
    capture = client.capture_input()
    capture:on_input(function(input)
      if input.keyboard.key == 65 then error("capture failed on purpose") end
    end))");
  // The stack is measured on the callback thread, not on L, because that is where the handler
  // runs. A value left behind by each failing event would add up over a session.
  lua_State* thread = host_->GetCallbackThread();
  const int top = lua_gettop(thread);
  window_.OnKey(kA, true, 0);
  window_.OnKey(kB, true, 0);
  EXPECT_EQ(lua_gettop(thread), top);
  EXPECT_EQ(native_, std::vector<int>{kB});
  // Exactly one message is wanted: the failure has to be logged once for A, and B must not add
  // another.
  const std::vector<std::string> errors = MessagesWith("error dispatching input: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("capture failed on purpose"), std::string::npos) << errors[0];
}

// The thread's stack is filled before the first key, so the handler cannot even be pushed. That
// has to end as an ordinary logged error for one event, and the capture has to work again once
// there is room.
TEST_F(InputLuaTest, ACaptureOnAThreadWithoutRoomFailsThatEventAndTheNextOneArrives) {
  AddNativeCapture();
  Script(R"(
    capture = client.capture_input()
    capture:on_input(function(input) table.insert(journal, tostring(input.keyboard.key)) end))");
  lua_State* thread = host_->GetCallbackThread();
  const int top = lua_gettop(thread);
  // As deep as the thread's frame may grow.
  while (lua_checkstack(thread, 1)) lua_pushnil(thread);
  // The loop above ends when lua_checkstack refuses one more slot. The depth is kept to show that
  // the failed dispatch neither pushed nor popped anything.
  const int full = lua_gettop(thread);
  window_.OnKey(kA, true, 0);
  EXPECT_EQ(lua_gettop(thread), full);
  // Dropping the filler nils gives the thread its room back, so the difference between A and B is
  // the stack alone; the capture is the same.
  lua_settop(thread, top);
  window_.OnKey(kB, true, 0);
  EXPECT_EQ(lua_gettop(thread), top);
  // Neither the script nor the native handler saw A: running out of room ends the dispatch of that
  // event just as an error inside the handler does.
  EXPECT_EQ(TakeJournal(), std::vector<std::string>{"66"});
  EXPECT_EQ(native_, std::vector<int>{kB});
  const std::vector<std::string> errors = MessagesWith("error dispatching input: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("lua stack overflow"), std::string::npos) << errors[0];
}

// The key names in the order of their codes; values must rise.
constexpr const char* kKeyNames[] = {"KEY_SPACE",
                                     "KEY_APOSTROPHE",
                                     "KEY_COMMA",
                                     "KEY_MINUS",
                                     "KEY_PERIOD",
                                     "KEY_SLASH",
                                     "KEY_0",
                                     "KEY_1",
                                     "KEY_2",
                                     "KEY_3",
                                     "KEY_4",
                                     "KEY_5",
                                     "KEY_6",
                                     "KEY_7",
                                     "KEY_8",
                                     "KEY_9",
                                     "KEY_SEMICOLON",
                                     "KEY_EQUAL",
                                     "KEY_A",
                                     "KEY_B",
                                     "KEY_C",
                                     "KEY_D",
                                     "KEY_E",
                                     "KEY_F",
                                     "KEY_G",
                                     "KEY_H",
                                     "KEY_I",
                                     "KEY_J",
                                     "KEY_K",
                                     "KEY_L",
                                     "KEY_M",
                                     "KEY_N",
                                     "KEY_O",
                                     "KEY_P",
                                     "KEY_Q",
                                     "KEY_R",
                                     "KEY_S",
                                     "KEY_T",
                                     "KEY_U",
                                     "KEY_V",
                                     "KEY_W",
                                     "KEY_X",
                                     "KEY_Y",
                                     "KEY_Z",
                                     "KEY_LEFT_BRACKET",
                                     "KEY_BACKSLASH",
                                     "KEY_RIGHT_BRACKET",
                                     "KEY_GRAVE_ACCENT",
                                     "KEY_WORLD_1",
                                     "KEY_WORLD_2",
                                     "KEY_ESC",
                                     "KEY_ENTER",
                                     "KEY_TAB",
                                     "KEY_BACKSPACE",
                                     "KEY_INSERT",
                                     "KEY_DELETE",
                                     "KEY_RIGHT",
                                     "KEY_LEFT",
                                     "KEY_DOWN",
                                     "KEY_UP",
                                     "KEY_PAGE_UP",
                                     "KEY_PAGE_DOWN",
                                     "KEY_HOME",
                                     "KEY_END",
                                     "KEY_CAPS_LOCK",
                                     "KEY_SCROLL_LOCK",
                                     "KEY_NUM_LOCK",
                                     "KEY_PRINT_SCREEN",
                                     "KEY_PAUSE",
                                     "KEY_F1",
                                     "KEY_F2",
                                     "KEY_F3",
                                     "KEY_F4",
                                     "KEY_F5",
                                     "KEY_F6",
                                     "KEY_F7",
                                     "KEY_F8",
                                     "KEY_F9",
                                     "KEY_F10",
                                     "KEY_F11",
                                     "KEY_F12",
                                     "KEY_KP_0",
                                     "KEY_KP_1",
                                     "KEY_KP_2",
                                     "KEY_KP_3",
                                     "KEY_KP_4",
                                     "KEY_KP_5",
                                     "KEY_KP_6",
                                     "KEY_KP_7",
                                     "KEY_KP_8",
                                     "KEY_KP_9",
                                     "KEY_KP_DECIMAL",
                                     "KEY_KP_DIVIDE",
                                     "KEY_KP_MULTIPLY",
                                     "KEY_KP_SUBTRACT",
                                     "KEY_KP_ADD",
                                     "KEY_KP_ENTER",
                                     "KEY_KP_EQUAL",
                                     "KEY_LEFT_SHIFT",
                                     "KEY_LEFT_CONTROL",
                                     "KEY_LEFT_ALT",
                                     "KEY_LEFT_SUPER",
                                     "KEY_RIGHT_SHIFT",
                                     "KEY_RIGHT_CONTROL",
                                     "KEY_RIGHT_ALT",
                                     "KEY_RIGHT_SUPER",
                                     "KEY_MENU"};
// The test below only walks the names it finds here, so a name lost in an edit would go unnoticed
// without this count.
static_assert(std::size(kKeyNames) == 107);

// Two checks work together. Codes must rise strictly through the list, and the table pins the
// first and last code of several unbroken runs. KEY_0 to KEY_9 are ten names between 48 and 57, so
// rising values leave each one a single possible code; the same holds for A to Z, F1 to F12 and
// the keypad.
TEST_F(InputLuaTest, KeyConstantsCarryGlfwCodes) {
  luabind::object keyboard = luabind::globals(L)["_veldrin"]["client"]["KeyboardInput"];
  int previous = -1;
  for (const char* name : kKeyNames) {
    const luabind::object value = keyboard[name];
    // This stops the test, because object_cast throws on a value that is not a number, as a
    // missing constant would be.
    ASSERT_EQ(luabind::type(value), LUA_TNUMBER) << name;
    const int code = luabind::object_cast<int>(value);
    EXPECT_GT(code, previous) << name;
    previous = code;
  }
  // GLFW 3.3's codes, as its header gives them.
  const struct {
    const char* name;
    int code;
  } codes[] = {{"KEY_SPACE", 32},
               {"KEY_APOSTROPHE", 39},
               {"KEY_0", 48},
               {"KEY_9", 57},
               {"KEY_A", 65},
               {"KEY_Z", 90},
               {"KEY_GRAVE_ACCENT", 96},
               {"KEY_WORLD_1", 161},
               {"KEY_WORLD_2", 162},
               {"KEY_ESC", 256},
               {"KEY_END", 269},
               {"KEY_CAPS_LOCK", 280},
               {"KEY_PAUSE", 284},
               {"KEY_F1", 290},
               {"KEY_F12", 301},
               {"KEY_KP_0", 320},
               {"KEY_KP_EQUAL", 336},
               {"KEY_LEFT_SHIFT", 340},
               {"KEY_RIGHT_SUPER", 347},
               {"KEY_MENU", 348}};
  for (const auto& c : codes) {
    EXPECT_EQ(luabind::object_cast<int>(keyboard[c.name]), c.code) << c.name;
  }
  // Asking the class for a name it lacks is an error that mentions "no static", not a quiet nil. A
  // script that writes KEY_ESCAPE for KEY_ESC thus hears of it at once.
  for (const char* missing : {"KEY_F13", "KEY_F25", "KEY_ESCAPE"}) {
    EXPECT_NE(Run(std::string("return client.KeyboardInput.") + missing).find("no static"),
              std::string::npos)
        << missing;
  }
  // The constants count buttons from 0, while up, down and button on a mouse event count from one.
  // The first button is MOUSE_BUTTON_1 == 0 here and the number 1 there.
  Script(R"(
    local mouse = _veldrin.client.MouseInput
    assert(mouse.MOUSE_BUTTON_1 == 0 and mouse.MOUSE_BUTTON_4 == 3))");
}

TEST_F(InputLuaTest, WithoutAWindowNoKeyOrButtonIsDownAndBadArgumentsAreLuaErrors) {
  // The codes lie on both sides of the valid range: 348 is KEY_MENU, the highest key, and 349 is
  // just past it. Codes outside the range answer false like the others instead of raising.
  Script(R"(
    local c = _veldrin.client
    for _, code in ipairs({-1, 0, 32, 65, 348, 349}) do
      assert(c.is_key_down(code) == false, code)
    end
    for _, code in ipairs({-1, 0, 7, 8}) do
      assert(c.is_mouse_button_down(code) == false, code)
    end)");
  // A wrong type, a missing argument and a missing handler are all turned away by luabind's
  // overload matching, before the bound functions run.
  for (const char* bad : {"client.is_key_down('a')", "client.is_mouse_button_down()",
                          "client.capture_input():on_input()"}) {
    EXPECT_NE(Run(bad).find("No matching overload"), std::string::npos) << bad;
  }
}

// Keys the test holds down, for a binding system of the test's own.
class HeldKeys : public vc::KeyState {
 public:
  // Only keyboard keys can be held here; the mouse and joystick answers are fixed to false, so a
  // binding on one of those can not become active in this test.
  bool IsKeyDown(int key) const override { return keys.count(key) > 0; }
  bool IsMouseButtonDown(int) const override { return false; }
  bool IsJoystickButtonDown(int) const override { return false; }
  // The test changes this set after the binding system has been built, and the next query sees the
  // change.
  std::set<int> keys;
};

// EXPECT is used because ASSERT can not be used in a function that returns a value. On bad JSON
// the failure is recorded with the parser's text and the node is returned as the parser left it.
json::Node Parse(const std::string& text) {
  json::Node node;
  std::string error;
  EXPECT_TRUE(json::Node::Parse(text, node, error)) << error;
  return node;
}

TEST_F(InputLuaTest, TheBindingSystemAnswersForCombosAndActions) {
  // Declared before the bindings, which go on asking it, so that it is destroyed after them.
  HeldKeys held;
  vc::Bindings bindings(Parse(R"({
      "save": {"combo1": "shift+ctrl+a"},
      "jump": {"combo1": "space", "combo2": "j"},
      "dig": {"combo1": "d"}})"),
                        Parse("{}"), held);
  // Lua gets a bare pointer to a local object and does not own it. Scripts may use the global only
  // while this test body runs.
  luabind::globals(L)["bindings"] = &bindings;
  // The modifiers 3 are GLFW's shift (1) plus control (2). A lookup needs the exact modifiers, so
  // plain A finds nothing. Combos come back in a fixed order, not as written: "shift+ctrl+a" reads
  // "ctrl+shift+a". Several combos of one action are joined by a space.
  Script(R"(
    assert(bindings:action_for_combo(65, 3) == "save")
    assert(bindings:action_for_combo(65, 0) == "")
    assert(bindings:combos_for_action("save") == "ctrl+shift+a", bindings:combos_for_action("save"))
    assert(bindings:combos_for_action("jump") == "space j", bindings:combos_for_action("jump"))
    assert(bindings:combos_for_action("unknown") == "")
    assert(tostring(bindings) == "[Bindings]"))");

  held.keys = {68};  // d
  // The list is read up to its first nil, so in {"jump", nil, "dig"} the active dig is not reached
  // and the answer is false. An empty list and a bare string also answer false, without an error.
  Script(R"(
    assert(bindings:is_action_active("dig") and not bindings:is_action_active("jump"))
    assert(bindings:any_actions_active({"jump", "dig"}))
    assert(not bindings:any_actions_active({"jump", nil, "dig"}))
    assert(not bindings:any_actions_active({}))
    assert(not bindings:any_actions_active("dig")))");
  // A list entry that is no action name is an error, unlike an argument that is no list at all.
  EXPECT_NE(Run("bindings:any_actions_active({{}})"), "");

  Script(R"(
    local system = client.get_binding_system()
    assert(tostring(system) == "[Bindings]"))");
  Script("system = client.get_binding_system()");
  // The pointers are compared to show that scripts get the process-wide instance itself and not a
  // copy.
  EXPECT_EQ(luabind::object_cast<vc::Bindings*>(luabind::globals(L)["system"]),
            &vc::Bindings::GetInstance());
}

}  // namespace
}  // namespace veldrin::lua::client::testing
