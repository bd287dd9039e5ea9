/*
 * Feeds window events to WindowInput by direct calls, without a window, and compares two views of
 * the result: the lasting record from GetInput and the copies the callback received. The two
 * differ on purpose, since drag ends and wheel steps are reported to the callback first and
 * cleared from the record afterwards. Viewport origin and callback both live in the fixture, so a
 * test can move or remove the origin between events.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "game_engine/legacy_game_engine/window_input.h"

namespace veldrin::game_engine {
namespace {

// The record as the callback saw it at each event.
class WindowInputTest : public ::testing::Test {
 protected:
  WindowInputTest() {
    input_.SetCallback([this](const Input& input) { seen_.push_back(input); });
  }

  // Read through the lambda below at the time of use, so a changed or emptied origin takes effect
  // without rebuilding input_.
  std::optional<csg::Point<int, 2>> origin_ = csg::Point<int, 2>(0, 0);
  WindowInput input_{[this] { return origin_; }};
  // Holds copies, so later events do not alter what an earlier one reported.
  std::vector<Input> seen_;
};

TEST_F(WindowInputTest, DragStartsBeyondTenPixelsAndEndsWithTheRelease) {
  input_.OnMouseMove(100, 100);
  input_.OnMouseButton(0, true);
  EXPECT_EQ(input_.GetInput().mouse.drag_start_x, 100);
  // An offset of (5, 8) is about 9.4 pixels in a straight line, still short of ten, though the two
  // axes add up to 13. The next move, 11 along x, is enough.
  input_.OnMouseMove(105, 108);
  EXPECT_FALSE(input_.GetInput().mouse.dragging);
  input_.OnMouseMove(111, 100);
  EXPECT_TRUE(input_.GetInput().mouse.dragging);
  input_.OnMouseButton(0, false);
  const MouseInput& mouse = input_.GetInput().mouse;
  EXPECT_FALSE(mouse.dragging);
  EXPECT_EQ(mouse.drag_start_x, -1);
  EXPECT_EQ(mouse.drag_start_y, -1);
  // The release still reported the drag to the callback.
  EXPECT_TRUE(seen_.back().mouse.dragging);
  EXPECT_TRUE(seen_.back().mouse.up[0]);
}

TEST_F(WindowInputTest, APressAtTheOriginNeverDrags) {
  input_.OnMouseMove(0, 0);
  input_.OnMouseButton(1, true);
  // 300 pixels on each axis would be far past the drag threshold for a press elsewhere.
  input_.OnMouseMove(300, 300);
  EXPECT_FALSE(input_.GetInput().mouse.dragging);
}

TEST_F(WindowInputTest, ButtonFlagsTellPressReleaseAndHeld) {
  input_.OnMouseButton(2, true);
  EXPECT_TRUE(seen_.back().mouse.down[2]);
  EXPECT_TRUE(seen_.back().mouse.buttons[2]);
  input_.OnMouseMove(5, 5);  // a move clears the edges, not the held state
  EXPECT_FALSE(seen_.back().mouse.down[2]);
  EXPECT_TRUE(seen_.back().mouse.buttons[2]);
  input_.OnMouseButton(2, true);  // no second edge while held
  EXPECT_FALSE(seen_.back().mouse.down[2]);
  input_.OnMouseButton(2, false);
  EXPECT_TRUE(seen_.back().mouse.up[2]);
  EXPECT_FALSE(seen_.back().mouse.buttons[2]);
  input_.OnMouseButton(40, true);  // beyond the record: reported, nothing kept
  EXPECT_EQ(seen_.back().type, Input::MOUSE);
}

TEST_F(WindowInputTest, MovesAreViewportRelativeWithDeltas) {
  origin_ = csg::Point<int, 2>(10, 20);
  // Origin subtracted and fraction dropped: 15.7 - 10 gives 5 and 30.2 - 20 gives 10. The next
  // move lands on (2, 5), hence the deltas -3 and -5.
  input_.OnMouseMove(15.7, 30.2);
  EXPECT_EQ(seen_.back().mouse.x, 5);
  EXPECT_EQ(seen_.back().mouse.y, 10);
  input_.OnMouseMove(12, 25);
  EXPECT_EQ(seen_.back().mouse.dx, -3);
  EXPECT_EQ(seen_.back().mouse.dy, -5);
  origin_.reset();  // no main camera
  input_.OnMouseMove(400, 400);
  EXPECT_EQ(seen_.back().mouse.x, 0);
  EXPECT_EQ(seen_.back().mouse.y, 0);
}

TEST_F(WindowInputTest, WheelReachesTheCallbackAndIsClearedAfterwards) {
  input_.OnMouseWheel(-2.0);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].mouse.wheel, -2);
  EXPECT_EQ(input_.GetInput().mouse.wheel, 0);
}

TEST_F(WindowInputTest, KeysSplitTheirModifiersAndFocusWaitsForTheNextEvent) {
  input_.OnKey(65, true, 1 | 4);
  // Valid only until the next event: another push_back may move the vector's elements.
  const KeyboardInput& key = seen_.back().keyboard;
  EXPECT_EQ(seen_.back().type, Input::KEYBOARD);
  EXPECT_TRUE(key.down);
  EXPECT_TRUE(key.shift);
  EXPECT_FALSE(key.ctrl);
  EXPECT_TRUE(key.alt);
  EXPECT_FALSE(key.super);
  input_.OnFocusChanged(false);
  // The focus change itself reports nothing; the mouse event below carries it.
  EXPECT_EQ(seen_.size(), 1u);
  input_.OnMouseEnter(1);
  EXPECT_FALSE(seen_.back().focused);
  EXPECT_TRUE(seen_.back().mouse.in_client_area);
}

TEST_F(WindowInputTest, JoystickChangesBecomeARawKeyThenAKeyEvent) {
  unsigned char states[40] = {};
  states[3] = 1;
  input_.PollJoystick(states, 40);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].type, Input::RAW_INPUT);
  EXPECT_EQ(seen_[0].raw_input.msg, 256u);
  // Button 3 is reported as key 2000 + 3, in the raw event and in the key event alike.
  EXPECT_EQ(seen_[0].raw_input.wparam, 2003u);
  EXPECT_EQ(seen_[0].raw_input.lparam, 0u);
  EXPECT_EQ(seen_[1].type, Input::KEYBOARD);
  EXPECT_EQ(seen_[1].keyboard.key, 2003);
  EXPECT_TRUE(seen_[1].keyboard.down);
  EXPECT_TRUE(seen_[1].keyboard.joystick_down[3]);
  EXPECT_TRUE(input_.IsJoystickButtonDown(3));
  // Indices outside 0 to 35 answer false.
  EXPECT_FALSE(input_.IsJoystickButtonDown(36));
  EXPECT_FALSE(input_.IsJoystickButtonDown(-1));

  // Unchanged buttons say nothing; button 36 and beyond are never read.
  states[36] = 1;
  seen_.clear();
  input_.PollJoystick(states, 40);
  EXPECT_TRUE(seen_.empty());
  // This flag marks the press only, so a poll without changes clears it although the button is
  // still held.
  EXPECT_FALSE(input_.GetInput().keyboard.joystick_down[3]);

  states[3] = 0;
  input_.PollJoystick(states, 40);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].raw_input.msg, 257u);
  // A release has the top two bits of lparam set, where the press had 0.
  EXPECT_EQ(seen_[0].raw_input.lparam, 0xC0000000u);
  EXPECT_FALSE(seen_[1].keyboard.down);
  EXPECT_TRUE(seen_[1].keyboard.joystick_up[3]);
  EXPECT_FALSE(input_.IsJoystickButtonDown(3));

  seen_.clear();
  // No button is held at this point, so a null state with count 0 has nothing to report.
  input_.PollJoystick(nullptr, 0);  // unplugged
  EXPECT_TRUE(seen_.empty());
}

// No callback is set here, so events must be handled without calling one.
TEST(WindowInputWithoutCallback, EventsOnlyUpdateTheRecord) {
  WindowInput input{[] { return csg::Point<int, 2>(0, 0); }};
  input.OnMouseMove(7, 9);
  input.OnKey(290, true, 0);
  EXPECT_EQ(input.GetInput().mouse.x, 7);
  EXPECT_EQ(input.GetInput().keyboard.key, 290);
}

}  // namespace
}  // namespace veldrin::game_engine
