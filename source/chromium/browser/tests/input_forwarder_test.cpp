/*
 * Feeds window messages to the forwarder and reads the DevTools input events it emits. The fixture
 * collects each event through the send callback, and the tests compare the list as short strings
 * or look into single events. The forwarder keeps state between messages, such as held modifiers,
 * the last click and half a surrogate pair, so the order of the messages within a test matters.
 * Times are passed in with each message, so no test waits on a real clock.
 */
#include "chromium/browser/input_forwarder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace veldrin::chromium {
namespace {

// These are the Windows message numbers; the tests use a few others as plain literals.
constexpr uint32_t kKeyDown = 0x100, kKeyUp = 0x101, kChar = 0x102, kSysKeyDown = 0x104,
                   kMouseMove = 0x200, kLButtonDown = 0x201, kLButtonUp = 0x202,
                   kRButtonDown = 0x204, kMouseWheel = 0x20A, kMouseLeave = 0x2A3;

// A key message's long parameter, as the window makes it.
uint64_t KeyDown(uint32_t scanCode, bool extended = false, bool repeat = false) {
  // The low bits hold a repeat count of 1, bits 16 to 23 the scan code, bit 24 the extended flag
  // and bit 30 whether the key was already down. KeyDown(0x1C, true) is 0x011C0001.
  return 1 | uint64_t(scanCode) << 16 | uint64_t(extended) << 24 | uint64_t(repeat) << 30;
}
uint64_t KeyUp(uint32_t scanCode, bool extended = false) {
  // A released key was down before, so bit 30 is set along with the release bit, 31: KeyUp(0x1E)
  // is 0xC01E0001.
  return KeyDown(scanCode, extended, true) | uint64_t(1) << 31;
}
// Each coordinate is cut to 16 bits before it is joined, or the sign bits of a negative x would
// overwrite y: At(-3, 4) is 0x0004FFFD.
uint64_t At(int x, int y) { return uint64_t(uint16_t(int16_t(y))) << 16 | uint16_t(int16_t(x)); }
// The turn sits in the high half and the held-key flags in the low one, so WheelDelta(-240, 0x4)
// is 0xFF100004.
uint64_t WheelDelta(int delta, uint64_t keys = 0) {
  return uint64_t(uint16_t(int16_t(delta))) << 16 | keys;
}

class InputForwarderTest : public ::testing::Test {
 protected:
  void Send(uint32_t msg, uint64_t wparam, uint64_t lparam, double timeMs = 0) {
    forwarder_.ForwardWindowMessage({msg, wparam, lparam}, timeMs);
  }
  // The type of each event sent, with the member asked for.
  std::vector<std::string> Sent(const char* member) const {
    std::vector<std::string> out;
    for (const auto& event : sent_) {
      const auto found = event.second.FindPath(member);
      // A missing member reads "-" and a present one that is not a string "?", which the two
      // checks below replace for numbers and booleans.
      std::string value = found == event.second.end() ? "-" : found->As<std::string>("?");
      if (found != event.second.end() && found->GetType() == json::JSON_NUMBER)
        value = std::to_string(found->As<int>());
      if (found != event.second.end() && found->GetType() == json::JSON_BOOL)
        value = found->As<bool>() ? "true" : "false";
      out.push_back(event.second.Get<std::string>("type", "") + " " + value);
    }
    return out;
  }
  // Needs at least one event, as back() on an empty vector is undefined; callers assert the count
  // first.
  const json::Node& Last() const { return sent_.back().second; }

  std::vector<std::pair<std::string, json::Node>> sent_;
  InputForwarder::ScreenToClientCb screenToClient_;
  // Declared last because its callbacks use the two members above, which must be built before it
  // and outlive it.
  InputForwarder forwarder_{
      [this](const char* method, const json::Node& params) { sent_.emplace_back(method, params); },
      [this](const csg::Point2i& p) -> std::optional<csg::Point2i> {
        // Looked up at each call, so a test can install its own mapping halfway through. Until
        // then, screen and client coordinates are the same.
        if (screenToClient_) return screenToClient_(p);
        return p;
      }};
};

TEST_F(InputForwarderTest, HeldLettersRepeatTheirCharactersButOnlyEditingKeysRepeat) {
  Send(kKeyDown, 'A', KeyDown(0x1E));
  Send(kChar, 'a', KeyDown(0x1E));
  // Each pass sends a repeated key-down and its character, but for a letter only the character
  // goes out. That makes 1 down, 3 characters and 1 up, while both Backspace presses below pass,
  // the second marked as a repeat.
  for (int i = 0; i < 2; ++i) {
    Send(kKeyDown, 'A', KeyDown(0x1E, false, true));
    Send(kChar, 'a', KeyDown(0x1E, false, true));
  }
  Send(kKeyUp, 'A', KeyUp(0x1E));
  Send(kKeyDown, 0x08, KeyDown(0x0E));
  Send(kKeyDown, 0x08, KeyDown(0x0E, false, true));
  EXPECT_EQ(Sent("autoRepeat"),
            (std::vector<std::string>{"rawKeyDown false", "char -", "char -", "char -",
                                      "keyUp false", "rawKeyDown false", "rawKeyDown true"}));
  for (const auto& event : sent_) EXPECT_EQ(event.first, "Input.dispatchKeyEvent");
}

TEST_F(InputForwarderTest, KeyDownsWhileAWindowsKeyIsHeldAreDroppedTheirUpsAreNot) {
  // The Windows key's own key-down is dropped too. Of the five messages only the two releases and
  // the last D arrive, the latter because the Windows key is up again.
  Send(kKeyDown, 0x5B, KeyDown(0x5B, true));
  Send(kKeyDown, 'D', KeyDown(0x20));
  Send(kKeyUp, 'D', KeyUp(0x20));
  Send(kKeyUp, 0x5B, KeyUp(0x5B, true));
  Send(kKeyDown, 'D', KeyDown(0x20));
  EXPECT_EQ(Sent("code"),
            (std::vector<std::string>{"keyUp KeyD", "keyUp MetaLeft", "rawKeyDown KeyD"}));
}

TEST_F(InputForwarderTest, KeysCarryTheirNamesSidesAndModifiers) {
  struct Case {
    const char* name;
    uint32_t msg;
    uint32_t vk;
    uint64_t lparam;
    // Location 1 is left, 2 right and 3 the key pad. Modifiers add up Alt 1, Control 2 and Shift
    // 8, so Alt pressed with Control held reads 3. The two Left arrows share scan code 0x4B, and
    // only the extended flag tells them apart.
    const char* expected;  // key code location modifiers isKeypad isSystemKey
  };
  // Run in order: the modifier keys stay held for the cases after them.
  const Case cases[] = {
      {"main Return", kKeyDown, 0x0D, KeyDown(0x1C), "Enter Enter 0 0 false false"},
      {"key-pad Return", kKeyDown, 0x0D, KeyDown(0x1C, true), "Enter NumpadEnter 3 0 true false"},
      {"key-pad arrow", kKeyDown, 0x25, KeyDown(0x4B), "ArrowLeft ArrowLeft 3 0 true false"},
      {"arrow", kKeyDown, 0x25, KeyDown(0x4B, true), "ArrowLeft ArrowLeft 0 0 false false"},
      {"key-pad 5", kKeyDown, 0x65, KeyDown(0x4C), "5 Numpad5 3 0 true false"},
      {"F5", kKeyDown, 0x74, KeyDown(0x3F), "F5 F5 0 0 false false"},
      {"right Shift", kKeyDown, 0x10, KeyDown(0x36), "Shift ShiftRight 2 8 false false"},
      {"shifted letter", kKeyDown, 'Q', KeyDown(0x10), "Q KeyQ 0 8 false false"},
      {"shifted digit", kKeyDown, '2', KeyDown(0x03), "@ Digit2 0 8 false false"},
      {"right Shift up", kKeyUp, 0x10, KeyUp(0x36), "Shift ShiftRight 2 0 false false"},
      {"left Control", kKeyDown, 0x11, KeyDown(0x1D), "Control ControlLeft 1 2 false false"},
      {"Alt as a system key", kSysKeyDown, 0x12, KeyDown(0x38), "Alt AltLeft 1 3 false true"},
      {"Caps Lock", kKeyDown, 0x14, KeyDown(0x3A), "CapsLock CapsLock 0 3 false false"},
      {"letter under Caps Lock", kKeyDown, 'Q', KeyDown(0x10), "Q KeyQ 0 3 false false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    Send(c.msg, c.vk, c.lparam);
    ASSERT_EQ(sent_.size(), 1u);
    const json::Node& e = Last();
    const std::string got = e.Get<std::string>("key") + " " + e.Get<std::string>("code") + " " +
                            std::to_string(e.Get<int>("location")) + " " +
                            std::to_string(e.Get<int>("modifiers")) + " " +
                            (e.Get<bool>("isKeypad") ? "true" : "false") + " " +
                            (e.Get<bool>("isSystemKey") ? "true" : "false");
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(e.Get<int>("windowsVirtualKeyCode"), int(c.vk));
    // Carries the low 32 bits of the whole long parameter, not just the scan code. For a key-up,
    // bit 31 makes the value negative as an int.
    EXPECT_EQ(e.Get<int>("nativeVirtualKeyCode"), int(uint32_t(c.lparam)));
  }
}

TEST_F(InputForwarderTest, CharactersAreSentPerCharacterJoiningSurrogatePairs) {
  Send(kChar, 0xE9, KeyDown(0x12));
  // The first half sends nothing and is kept until the second arrives: 0x10000 + (0x3D << 10) +
  // 0x200 = 0x1F600. Four messages therefore make two events.
  Send(kChar, 0xD83D, KeyDown(0));
  Send(kChar, 0xDE00, KeyDown(0));
  Send(kChar, 0xDE00, KeyDown(0));  // a second half alone is no character
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0].second.Get<std::string>("text"), "\xC3\xA9");
  EXPECT_EQ(sent_[1].second.Get<std::string>("text"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(sent_[1].second.Get<int>("windowsVirtualKeyCode"), 0x1F600);
}

TEST_F(InputForwarderTest, ClickCountsFollowTheDoubleClickLimits) {
  struct Step {
    uint32_t msg;
    int x, y;
    double t;
  };
  const Step steps[] = {
      {kLButtonDown, 10, 10, 0},   {kLButtonUp, 10, 10, 50},
      {kLButtonDown, 12, 8, 100},  {kLButtonUp, 12, 8, 120},     // within 2 px: a double click
      {kRButtonDown, 11, 10, 150},                               // never reaches the page
      {kLButtonDown, 11, 10, 200},                               // a right press does not reset
      {kMouseMove, 14, 10, 250},                                 // 3 px away: resets
      {kLButtonDown, 14, 10, 260}, {kLButtonDown, 14, 10, 761},  // more than 500 ms later
  };
  // The word parameter holds the buttons still down: 1 for the left button, 0 once it is released.
  // The third left press comes 100 ms after the second and at most 2 px away, so it counts 3; the
  // last comes 761 - 260 = 501 ms after the one before and starts again at 1.
  for (const Step& s : steps) Send(s.msg, s.msg == kLButtonUp ? 0 : 1, At(s.x, s.y), s.t);
  EXPECT_EQ(Sent("clickCount"),
            (std::vector<std::string>{"mousePressed 1", "mouseReleased 1", "mousePressed 2",
                                      "mouseReleased 2", "mousePressed 3", "mouseMoved -",
                                      "mousePressed 1", "mousePressed 1"}));
  EXPECT_EQ(sent_[0].second.Get<std::string>("button"), "left");
  // Index 5 is the move, as the right press before it produced no event.
  EXPECT_EQ(sent_[5].second.Get<int>("buttons"), 1);  // moved with the left button held
}

TEST_F(InputForwarderTest, WheelTurnsAreFlippedSidewaysWithShiftAndOnlyOverTheWindow) {
  // A positive turn scrolls up in the window's terms but must be a negative deltaY for the page,
  // hence 120 becomes -120. With Shift the same flip lands on deltaX, so -240 becomes 240.
  Send(kMouseWheel, WheelDelta(120), At(5, 6));
  Send(kKeyDown, 0x10, KeyDown(0x2A));
  Send(kMouseWheel, WheelDelta(-240, 0x4), At(5, 6));
  Send(0x101, 0x10, KeyUp(0x2A));
  // From here on, x = 500 has no client position and its turn is dropped, while (50, 60) maps to
  // (49, 58).
  screenToClient_ = [](const csg::Point2i& p) -> std::optional<csg::Point2i> {
    if (p.x > 100) return std::nullopt;  // another window
    return csg::Point2i(p.x - 1, p.y - 2);
  };
  Send(kMouseWheel, WheelDelta(120), At(500, 6));
  Send(kMouseWheel, WheelDelta(120), At(50, 60));
  std::vector<std::string> wheels;
  for (const auto& event : sent_) {
    // The Shift press and release are in the list as well and have to be passed over.
    if (event.second.Get<std::string>("type") != "mouseWheel") continue;
    wheels.push_back(std::to_string(event.second.Get<int>("x")) + "," +
                     std::to_string(event.second.Get<int>("y")) + " " +
                     std::to_string(event.second.Get<int>("deltaX")) + "," +
                     std::to_string(event.second.Get<int>("deltaY")));
  }
  EXPECT_EQ(wheels, (std::vector<std::string>{"5,6 0,-120", "5,6 240,0", "49,58 0,-120"}));
}

TEST_F(InputForwarderTest, LeavingIsAMoveOutOfTheViewAndCaptureLossSendsNothing) {
  // These first three messages must leave no trace, so the two events counted below belong to the
  // move and the leave.
  Send(0x1F, 0, 0);
  Send(0x215, 0, 0);
  Send(0x203, 1, At(1, 1));  // a double-click message
  Send(kMouseMove, 0, At(-3, 4));
  Send(kMouseLeave, 0, 0);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0].second.Get<int>("x"), -3);  // signed halves
  // Compares the written text, so the order of the members counts as well as their values.
  EXPECT_EQ(sent_[1].second.Write(),
            R"({"type":"mouseMoved","x":-1,"y":-1,"modifiers":0,"buttons":0,"button":"none"})");
}

}  // namespace
}  // namespace veldrin::chromium
