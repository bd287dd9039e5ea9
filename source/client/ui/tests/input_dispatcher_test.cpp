/*
 * Checks who is offered an input event and in what order: the handler set for a pressed key, then
 * the browser, then the input captures from newest to oldest. The browser hook, the key handlers
 * and the captures write to one shared list, so comparing that list shows the whole route of an
 * event. DispatchInput takes the full route, while DispatchInputToLua goes straight to the
 * captures.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "client/ui/input_dispatcher.h"
#include "client/ui/tests/fake_browser.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"

namespace veldrin::client {
namespace {

using game_engine::Input;

Input Key(int key, bool down) {
  Input input;
  input.type = Input::KEYBOARD;
  input.keyboard.key = key;
  input.keyboard.down = down;
  return input;
}

Input Mouse(int x, int y) {
  Input input;
  input.type = Input::MOUSE;
  input.mouse.x = x;
  input.mouse.y = y;
  return input;
}

Input Raw(uint32_t msg) {
  Input input;
  input.type = Input::RAW_INPUT;
  input.raw_input.msg = msg;
  return input;
}

// Who saw which event, in order: "browser", "key", or a capture's name.
class InputDispatcherTest : public ::testing::Test {
 protected:
  InputDispatcherTest() {
    // FakeBrowser::OnInput returns true, yet events still go on to the captures; it is the
    // browser's mouse focus that keeps a mouse event from them.
    browser_.onInput = [this](const Input&) { seen_.push_back("browser"); };
  }
  // The id is drawn first because the handler is registered under it. The value of takes is what
  // the handler returns: true ends the walk, false passes the event to the next older capture.
  int Capture(const std::string& name, bool takes) {
    const int id = dispatcher_.NextInputCaptureId();
    dispatcher_.AddInputCaptureHandler(id, [this, name, takes](const Input&) {
      seen_.push_back(name);
      return takes;
    });
    return id;
  }

  testing::FakeBrowser browser_;
  // Built from browser_, so it has to be declared after it.
  InputDispatcher dispatcher_{browser_};
  std::vector<std::string> seen_;
};

TEST_F(InputDispatcherTest, AHandledPressReachesOnlyItsHandlerButTheReleaseGoesOn) {
  dispatcher_.SetKeyHandler(294,
                            [this](const game_engine::KeyboardInput&) { seen_.push_back("key"); });
  Capture("lua", false);
  dispatcher_.DispatchInput(Key(294, true));
  EXPECT_EQ(seen_, (std::vector<std::string>{"key"}));
  seen_.clear();
  // The handler is for presses, so the release of the same key takes the ordinary route.
  dispatcher_.DispatchInput(Key(294, false));
  EXPECT_EQ(seen_, (std::vector<std::string>{"browser", "lua"}));
  seen_.clear();
  dispatcher_.DispatchInput(Key(290, true));  // no handler
  EXPECT_EQ(seen_, (std::vector<std::string>{"browser", "lua"}));
}

TEST_F(InputDispatcherTest, CapturesRunNewestFirstUntilOneTakesTheEvent) {
  Capture("old", true);
  const int middle = Capture("middle", false);
  Capture("new", true);
  EXPECT_TRUE(dispatcher_.DispatchInputToLua(Raw(256)));
  EXPECT_EQ(seen_, (std::vector<std::string>{"new"}));
  seen_.clear();
  // Ids count up from 1: "old" has 1, "middle" 2 and "new" 3, so middle + 1 removes "new".
  dispatcher_.RemoveInputCapture(middle + 1);
  dispatcher_.RemoveInputCapture(12345);  // unknown: ignored
  EXPECT_TRUE(dispatcher_.DispatchInputToLua(Raw(256)));
  EXPECT_EQ(seen_, (std::vector<std::string>{"middle", "old"}));
  // An empty handler is accepted and passed over: with "old" removed too, "middle" still sees the
  // event, and the result is false because nobody takes it.
  dispatcher_.AddInputCaptureHandler(dispatcher_.NextInputCaptureId(), nullptr);
  seen_.clear();
  dispatcher_.RemoveInputCapture(1);
  EXPECT_FALSE(dispatcher_.DispatchInputToLua(Raw(256)));
  EXPECT_EQ(seen_, (std::vector<std::string>{"middle"}));
}

TEST_F(InputDispatcherTest, CapturesChangedWhileDispatchingCountFromTheNextEvent) {
  int added = 0;
  // As the first capture it has id 1, so the removal inside it removes itself. It returns false,
  // but "late" must wait for the next event.
  dispatcher_.AddInputCaptureHandler(dispatcher_.NextInputCaptureId(), [&](const Input&) {
    seen_.push_back("adder");
    if (!added) added = Capture("late", true);
    dispatcher_.RemoveInputCapture(1);
    return false;
  });
  dispatcher_.DispatchInputToLua(Raw(256));
  EXPECT_EQ(seen_, (std::vector<std::string>{"adder"}));
  seen_.clear();
  dispatcher_.DispatchInputToLua(Raw(256));
  EXPECT_EQ(seen_, (std::vector<std::string>{"late"}));
}

// The running handler's own state must outlive its removal, and a
// dispatch begun inside a handler walks the list as changed so far.
TEST_F(InputDispatcherTest, AHandlerThatRemovesItselfFinishesAndANestedDispatchSeesTheChange) {
  Capture("old", false);
  const int self = dispatcher_.NextInputCaptureId();
  const std::string name(40, 's');  // kept on the heap inside the handler
  dispatcher_.AddInputCaptureHandler(self, [this, self, name](const Input& input) {
    dispatcher_.RemoveInputCapture(self);
    if (input.raw_input.msg == 1) {
      seen_.push_back("nested:");
      dispatcher_.DispatchInputToLua(Raw(2));
    }
    seen_.push_back(name);
    return false;
  });
  dispatcher_.DispatchInputToLua(Raw(1));
  // The outer event reaches the newest capture, which removes itself; the nested event then finds
  // just "old". After that the handler adds its name and returns false, so the outer event goes on
  // to "old" as well.
  EXPECT_EQ(seen_, (std::vector<std::string>{"nested:", "old", name, "old"}));
  seen_.clear();
  dispatcher_.DispatchInputToLua(Raw(1));
  EXPECT_EQ(seen_, (std::vector<std::string>{"old"}));
}

TEST_F(InputDispatcherTest, MouseEventsOverTheInterfaceStayWithTheBrowser) {
  // The interface covers x below 100: 50 lies on it and 150 beside it. The mouse position is
  // updated in both cases.
  browser_.covers = [](int x, int) { return x < 100; };
  Capture("lua", false);
  dispatcher_.DispatchInput(Mouse(50, 7));
  EXPECT_EQ(seen_, (std::vector<std::string>{"browser"}));
  EXPECT_EQ(dispatcher_.GetMousePosition(), std::make_pair(50, 7));
  seen_.clear();
  dispatcher_.DispatchInput(Mouse(150, 9));
  EXPECT_EQ(seen_, (std::vector<std::string>{"browser", "lua"}));
  EXPECT_EQ(dispatcher_.GetMousePosition(), std::make_pair(150, 9));
}

TEST_F(InputDispatcherTest, RawInputGoesToBothAndUnknownTypesToNobody) {
  Capture("lua", false);
  dispatcher_.DispatchInput(Raw(0x102));
  EXPECT_EQ(seen_, (std::vector<std::string>{"browser", "lua"}));
  seen_.clear();
  Input odd;
  // With a type other than the keyboard, mouse and raw ones used above, the event must not even
  // reach the browser.
  odd.type = 3;
  dispatcher_.DispatchInput(odd);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(InputDispatcherTest, NothingIsDispatchedWhileLoading) {
  dispatcher_.SetKeyHandler(294,
                            [this](const game_engine::KeyboardInput&) { seen_.push_back("key"); });
  Capture("lua", true);
  dispatcher_.SetLoadingBlocksInput(true);
  for (const Input& input : {Key(294, true), Mouse(3, 4), Raw(256)})
    dispatcher_.DispatchInput(input);
  EXPECT_TRUE(seen_.empty());
  // Still (0, 0) although a mouse event at (3, 4) was sent: blocked input does not move the
  // recorded position either.
  EXPECT_EQ(dispatcher_.GetMousePosition(), std::make_pair(0, 0));
  dispatcher_.SetLoadingBlocksInput(false);
  dispatcher_.DispatchInput(Raw(256));
  EXPECT_EQ(seen_, (std::vector<std::string>{"browser", "lua"}));
}

// Not derived from std::exception, so a catch clause for that type lets it through.
struct NotAStandardError {};

TEST_F(InputDispatcherTest, StandardErrorsEndOnlyTheirEventOthersGoOn) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.client.core, 1);
  dispatcher_.SetKeyHandler(
      70, [](const game_engine::KeyboardInput&) { throw std::runtime_error("broken handler"); });
  dispatcher_.DispatchInput(Key(70, true));
  bool logged = false;
  for (const auto& entry : log.Entries())
    logged = logged || (entry.category == "client.core" && entry.level == 1 &&
                        entry.message == "error dispatching input: broken handler");
  EXPECT_TRUE(logged);
  dispatcher_.DispatchInput(Raw(256));
  // The raw event is the single entry: the press whose handler threw did not go on to the browser,
  // and the event after it is delivered normally.
  EXPECT_EQ(seen_, (std::vector<std::string>{"browser"}));

  dispatcher_.SetKeyHandler(284,
                            [](const game_engine::KeyboardInput&) { throw NotAStandardError(); });
  EXPECT_THROW(dispatcher_.DispatchInput(Key(284, true)), NotAStandardError);
}

}  // namespace
}  // namespace veldrin::client
