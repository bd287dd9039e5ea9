/*
 * Checks how RawMessages turns GLFW keyboard, character and mouse events into Windows-style
 * messages with their packed parameter words. The object remembers things between calls, namely
 * whether Alt is down, which buttons are held and where the mouse was last. The order of calls
 * within a test is therefore part of what is tested, and steps cannot be moved freely.
 */
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <vector>

#include "game_engine/legacy_game_engine/raw_messages.h"

namespace veldrin::game_engine {
namespace {

using M = RawMessages;

TEST(RawMessages, VirtualKeysOfTheKeyboard) {
  // Function keys run on from 0x70, so F24 is 0x70 + 23 = 0x87, and F25 has no code and gives 0.
  // Left and right modifiers share one code, as do both Enter keys.
  const struct {
    int key;
    uint32_t vk;
  } cases[] = {
      {GLFW_KEY_A, 0x41},         {GLFW_KEY_Z, 0x5A},          {GLFW_KEY_0, 0x30},
      {GLFW_KEY_F1, 0x70},        {GLFW_KEY_F24, 0x87},        {GLFW_KEY_F25, 0},
      {GLFW_KEY_KP_0, 0x60},      {GLFW_KEY_KP_9, 0x69},       {GLFW_KEY_KP_ENTER, 0x0D},
      {GLFW_KEY_ENTER, 0x0D},     {GLFW_KEY_ESCAPE, 0x1B},     {GLFW_KEY_LEFT, 0x25},
      {GLFW_KEY_SEMICOLON, 0xBA}, {GLFW_KEY_LEFT_SHIFT, 0x10}, {GLFW_KEY_RIGHT_CONTROL, 0x11},
      {GLFW_KEY_UNKNOWN, 0},      {GLFW_KEY_WORLD_1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(M::VirtualKey(c.key), c.vk);
  }
}

TEST(RawMessages, KeysKeepTheirRepeatsAndMarkReleases) {
  // One object serves all the cases, because the Alt state set by one row affects the rows after
  // it.
  RawMessages raw;
  struct Case {
    int key, scancode, action, mods;
    uint32_t msg;
    uint64_t wparam, lparam;
    const char* why;
  };
  // The low word of lparam is the repeat count 1 and the next byte the scancode: 38 is 0x26, hence
  // 0x00260001. Above these, 0x01000000 marks an extended key, 0x20000000 Alt, 0x40000000 a key
  // that was already down, and 0x80000000 a release. Releasing Alt thus gives 0xE0400001 and is
  // still a system message.
  const Case cases[] = {
      {GLFW_KEY_A, 38, GLFW_PRESS, 0, M::kKeyDown, 0x41, 0x00260001, "press"},
      {GLFW_KEY_A, 38, GLFW_REPEAT, 0, M::kKeyDown, 0x41, 0x40260001, "repeat: previous state"},
      {GLFW_KEY_A, 38, GLFW_RELEASE, 0, M::kKeyUp, 0x41, 0xC0260001, "release"},
      {GLFW_KEY_UP, 111, GLFW_PRESS, 0, M::kKeyDown, 0x26, 0x016F0001, "extended"},
      {GLFW_KEY_LEFT_ALT, 64, GLFW_PRESS, 0, M::kSysKeyDown, 0x12, 0x20400001, "alt itself"},
      {GLFW_KEY_F, 41, GLFW_PRESS, GLFW_MOD_ALT, M::kSysKeyDown, 0x46, 0x20290001, "with alt"},
      {GLFW_KEY_LEFT_ALT, 64, GLFW_RELEASE, GLFW_MOD_ALT, M::kSysKeyUp, 0x12, 0xE0400001, "alt up"},
      {GLFW_KEY_F, 41, GLFW_PRESS, 0, M::kKeyDown, 0x46, 0x00290001, "alt gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::vector<RawInput> out = raw.Key(c.key, c.scancode, c.action, c.mods);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].msg, c.msg);
    EXPECT_EQ(out[0].wparam, c.wparam);
    EXPECT_EQ(out[0].lparam, c.lparam);
  }
  EXPECT_TRUE(raw.Key(GLFW_KEY_UNKNOWN, 0, GLFW_PRESS, 0).empty());
}

TEST(RawMessages, CharactersComeOnePerUtf16Unit) {
  RawMessages raw;
  const std::vector<RawInput> plain = raw.Char(0xE9);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].msg, M::kChar);
  EXPECT_EQ(plain[0].wparam, 0xE9u);
  // Beyond 0xFFFF a character needs a surrogate pair. 0x1F600 less 0x10000 is 0xF600; its upper
  // bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
  const std::vector<RawInput> emoji = raw.Char(0x1F600);
  ASSERT_EQ(emoji.size(), 2u);
  EXPECT_EQ(emoji[0].wparam, 0xD83Du);
  EXPECT_EQ(emoji[1].wparam, 0xDE00u);
  // The press is sent only for its effect on the state: the next character becomes a system one.
  raw.Key(GLFW_KEY_LEFT_ALT, 64, GLFW_PRESS, 0);
  EXPECT_EQ(raw.Char('x')[0].msg, M::kSysChar);
}

TEST(RawMessages, MouseMessagesCarryButtonsModifiersAndPosition) {
  RawMessages raw;
  // Fractions are cut off, not rounded, so 12.9 becomes 12. The y value sits in the high word.
  std::vector<RawInput> out = raw.Move(12.9, 40.1);
  EXPECT_EQ(out[0].msg, M::kMouseMove);
  EXPECT_EQ(out[0].lparam, (40u << 16) | 12u);

  out = raw.Button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, GLFW_MOD_SHIFT);
  EXPECT_EQ(out[0].msg, M::kLeftDown);
  EXPECT_EQ(out[0].wparam, 0x1u | 0x4u);  // MK_LBUTTON | MK_SHIFT
  // Button() is given no position, so this one comes from the last Move().
  EXPECT_EQ(out[0].lparam, (40u << 16) | 12u);

  out = raw.Button(4, GLFW_PRESS, 0);  // the second extra button
  EXPECT_EQ(out[0].msg, M::kExtraDown);
  // The high word names the button, 2 for the second extra one. The low word holds the buttons now
  // down: 0x1 for the left, still held, and 0x40 for this one.
  EXPECT_EQ(out[0].wparam, (2u << 16) | 0x1u | 0x40u);

  out = raw.Move(-3, 5);  // left of the window: a negative 16-bit word
  EXPECT_EQ(out[0].wparam, 0x41u);
  EXPECT_EQ(out[0].lparam, (5u << 16) | 0xFFFDu);

  out = raw.Button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
  EXPECT_EQ(out[0].msg, M::kLeftUp);
  // The released button is already gone from the word, leaving the extra button's 0x40.
  EXPECT_EQ(out[0].wparam, (0u << 16) | 0x40u);
  EXPECT_TRUE(raw.Button(7, GLFW_PRESS, 0).empty());
}

TEST(RawMessages, WheelStepsAre120InTheHighWordAtScreenCoordinates) {
  RawMessages raw;
  std::vector<RawInput> out = raw.Wheel(-1.0, 300, 200);
  EXPECT_EQ(out[0].msg, M::kWheel);
  // The casts keep the sign in 16 bits: -120 becomes 0xFF88.
  EXPECT_EQ(out[0].wparam >> 16, uint64_t(uint16_t(int16_t(-120))));
  EXPECT_EQ(out[0].lparam, (200u << 16) | 300u);
  out = raw.Wheel(1e9, 0, 0);  // clamped, not wrapped
  EXPECT_EQ(out[0].wparam >> 16, 0x7FFFu);
  EXPECT_EQ(raw.Leave()[0].msg, M::kMouseLeave);
}

}  // namespace
}  // namespace veldrin::game_engine
