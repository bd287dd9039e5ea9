/*
 * Tests how key bindings are read, resolved and matched against held input, from the key name
 * tables up to the configuration they come from. Text goes through Bindings::ParseCombo into a
 * Combo of key code and modifier bits, and the ToString helpers turn it back, so many expectations
 * compare text. The resolution tests build Bindings from two JSON texts, defaults and user
 * bindings, with HeldKeys in place of real input devices. The configuration tests go through
 * core::Config instead; Bindings::SetConfig changes state shared by the whole process, so the test
 * that calls it puts the process's own configuration back at its end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "client/ui/bindings.h"
#include "client/ui/key_names.h"
#include "core/assert.h"
#include "core/config.h"
#include "core/tests/category_level.h"
#include "core/tests/config_fixture.h"
#include "core/tests/log_file.h"

namespace veldrin::client {
namespace {

// Keys, buttons and joystick buttons the test holds down.
class HeldKeys : public KeyState {
 public:
  bool IsKeyDown(int key) const override { return keys.count(key) > 0; }
  // Buttons are asked for by a number that starts at 0, not by their binding code: "mouse2" has
  // code 1001 and is button 1, "joy3" has code 2002 and is joystick button 2.
  bool IsMouseButtonDown(int button) const override { return buttons.count(button) > 0; }
  bool IsJoystickButtonDown(int button) const override { return joystick.count(button) > 0; }
  std::set<int> keys, buttons, joystick;
};

// A parse error fails the test but does not stop it, because gtest's ASSERT macros cannot be used
// in a function that returns a value. The caller then goes on with whatever the node holds.
json::Node Parse(const std::string& text) {
  json::Node node;
  std::string error;
  EXPECT_TRUE(json::Node::Parse(text, node, error)) << error;
  return node;
}

// The modifier bits as the cases below use them: 1 is shift, 2 is ctrl, and alt with meta makes
// 12. So C(83, 3) is ctrl+shift+s, and 15 is the four together.
Combo C(int key, int mods = 0) { return Combo{key, mods}; }

TEST(KeyNames, TablesAreInversesOfTheFixedList) {
  const auto& names = KeyCodeToString();
  const auto& codes = StringToKeyCode();
  EXPECT_EQ(names.size(), 157u);
  EXPECT_EQ(codes.size(), 157u);
  // Equal sizes and this one direction are enough to show that the tables are inverses: if two
  // codes shared a name, codes.at(name) could match just one of them. A name missing from the
  // second table makes at() throw, which fails the test too.
  for (const auto& [code, name] : names) EXPECT_EQ(codes.at(name), code) << name;
  const struct {
    const char* name;
    int code;
  } cases[] = {{"joy36", 2035}, {"joy1", 2000},    {"mouse1", 1000},  {"mouse8", 1007},
               {"a", 65},       {"z", 90},         {"0", 48},         {"---", -1},
               {"kp_dec", 330}, {"kp_div", 331},   {"kp_mul", 332},   {"kp_sub", 333},
               {"kp_add", 334}, {"kp_enter", 335}, {"kp_equal", 336}, {"f25", 314},
               {"\\", 92},      {"'", 39},         {"world2", 162},   {"menu", 348}};
  for (const auto& c : cases) EXPECT_EQ(codes.at(c.name), c.code) << c.name;
  // Names are case sensitive, so "a" has a code and "A" has none. The modifier words are no key
  // names either; they mean something only in front of a plus.
  for (const char* notAName : {"Space", "A", "F1", "shift", "ctrl", ""})
    EXPECT_EQ(codes.count(notAName), 0u) << notAName;
  EXPECT_EQ(names.count(340), 0u);  // left shift
}

TEST(ParseCombo, ModifierWordsAndTheNameAfterTheLastPlus) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.client.core, 3);
  const struct {
    const char* text;
    Combo combo;
  } cases[] = {
      {"ctrl+shift+s", C(83, 3)},
      {"shift+ctrl+f5", C(294, 3)},
      {"---", C(-1)},
      {"", C(0)},
      {"Ctrl+A", C(0)},
      {"shift+", C(0)},
      {"alt+meta+joy2", C(2001, 12)},
      {"mouse2", C(1001)},
      {"+", C(0)},
  };
  // The key is what follows the last plus, so "Ctrl+A" looks up "A", finds nothing and gives the
  // empty combination without modifiers. "shift+" and "+" end in an empty name and come out empty
  // as well: a modifier without a key is not kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Bindings::ParseCombo(c.text), c.combo);
  }
  std::vector<std::string> unknown;
  for (const auto& entry : log.Entries())
    if (entry.category == "client.core") unknown.push_back(entry.message);
  // Of the combinations that come out empty, only "Ctrl+A" is reported. An empty name, as in "",
  // "shift+" and "+", means nothing bound and stays silent, and the message has just the key's
  // name, not the whole text.
  EXPECT_EQ(unknown, (std::vector<std::string>{"Unrecognized Binding Combo: A"}));
}

TEST(ComboText, ModifiersInAFixedOrderAndPairsSpaced) {
  // The order of the text does not depend on the order typed: the modifiers are bits, so
  // "shift+ctrl+s" and "ctrl+shift+s" parse to the same Combo and are written alike.
  EXPECT_EQ(Bindings::ComboToString(Bindings::ParseCombo("shift+ctrl+s")), "ctrl+shift+s");
  EXPECT_EQ(Bindings::ComboToString(C(65, 15)), "alt+ctrl+meta+shift+a");
  EXPECT_EQ(Bindings::ComboToString(C(5, 2)), "ctrl+");  // a code without a name
  // An empty slot leaves no space behind, so a pair with only its second slot bound reads "f" and
  // not " f". The text therefore does not tell which slot holds the combination.
  EXPECT_EQ(Bindings::ComboPairToString({C(0), C(70)}), "f");
  EXPECT_EQ(Bindings::ComboPairToString({C(65), C(66, 1)}), "a shift+b");
  EXPECT_EQ(Bindings::ComboPairToString({C(0), C(0)}), "");
}

struct ResolveCase {
  const char* why;
  const char* defaults;
  const char* user;
  // action -> its combinations' text after resolution
  std::map<std::string, std::string> expected;
};

TEST(ResolveBindings, UserBindingsTakeCombinationsAwayFromOthers) {
  const ResolveCase cases[] = {
      {"a user binding takes a default's combination",
       R"({"a": {"combo1": "x"}})",
       R"({"b": {"combo1": "x"}})",
       {{"a", ""}, {"b", "x"}}},
      {"the unbound marker clears the default",
       R"({"a": {"combo1": "x"}})",
       R"({"a": {"combo1": "---"}})",
       {{"a", ""}}},
      // In name order "b" claims "y" last and keeps it; "a" falls back.
      {"a lost user combination falls back to the slot's default",
       R"({"a": {"combo1": "x"}})",
       R"({"a": {"combo1": "y"}, "b": {"combo1": "y"}})",
       {{"a", "x"}, {"b", "y"}}},
      {"slots resolve on their own",
       R"({"a": {"combo1": "x", "combo2": "z"}})",
       R"({"a": {"combo2": "shift+q"}})",
       {{"a", "x shift+q"}}},
      {"unknown names leave the action listed",
       R"({"a": {"combo1": "nothing"}})",
       "{}",
       {{"a", ""}}},
      {"sources that are no objects count as empty", "[1, 2]", R"({"a": 3})", {{"a", ""}}},
  };
  HeldKeys keys;
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.why);
    Bindings bindings(Parse(c.defaults), Parse(c.user), keys);
    // Compares both slots in one text, first slot first. In the case of separate slots, "a" keeps
    // "x" from its default and replaces "z" with the user's "shift+q", which gives "x shift+q".
    for (const auto& [action, text] : c.expected)
      EXPECT_EQ(Bindings::ComboPairToString(bindings.GetCombosForAction(action)), text) << action;
  }
}

TEST(ResolveBindings, CombinationsFindTheirAction) {
  HeldKeys keys;
  Bindings bindings(Parse(R"({"a": {"combo1": "x"}, "c": {"combo1": "x", "combo2": "---"}})"),
                    Parse(R"({"b": {"combo1": "x"}, "a": {"combo2": "ctrl+f5"}})"), keys);
  // Both "a" and "c" have "x" (code 88) by default, and the user binding of "b" takes it from
  // them, so the lookup has one answer.
  EXPECT_EQ(bindings.GetActionForCombo(C(88)), "b");
  EXPECT_EQ(bindings.GetActionForCombo(C(294, 2)), "a");
  // The unbound marker parses to code -1, but it is not a combination that leads to an action: "c"
  // has it in its second slot and is still not found by it.
  EXPECT_EQ(bindings.GetActionForCombo(C(-1)), "");
  // Modifiers are part of the lookup: f5 alone is not the ctrl+f5 that "a" is bound to.
  EXPECT_EQ(bindings.GetActionForCombo(C(294)), "");
  EXPECT_EQ(bindings.GetCombosForAction("unknown"), ComboPair());
}

TEST(GetBindingsJson, ActionsWithCombinationsByTheirLiteralNames) {
  HeldKeys keys;
  Bindings bindings(Parse(R"({"camera.left": {"combo2": "f"}, "idle": {"combo1": "nothing"}})"),
                    json::Node(), keys);
  const json::Node out = bindings.GetBindingsJson();
  // "idle" is left out because its only name is unknown and so leaves it without a combination.
  // The dot in "camera.left" must stay part of one flat key and not open a nested object.
  ASSERT_EQ(out.GetSize(), 1u);
  EXPECT_EQ(out.Write(), R"({"camera.left":"f"})");
}

TEST(IsComboPressed, KeysButtonsAndExactModifiers) {
  HeldKeys keys;
  Bindings bindings(Parse(R"({"save": {"combo1": "shift+a"}, "plain": {"combo1": "a"},
                             "fire": {"combo1": "mouse2"}, "jump": {"combo2": "joy3"}})"),
                    json::Node(), keys);
  // 65 is the key "a" and 340 the left shift. Modifiers have to match exactly, so with shift held
  // "shift+a" is active and plain "a" is not.
  keys.keys = {65, 340};
  EXPECT_TRUE(bindings.IsActionActive("save"));
  EXPECT_FALSE(bindings.IsActionActive("plain")) << "shift is held";
  keys.keys = {65, 344, 345};  // right shift and right control
  EXPECT_FALSE(bindings.IsActionActive("save")) << "ctrl is held as well";
  keys.keys = {65};
  EXPECT_TRUE(bindings.IsActionActive("plain"));
  EXPECT_FALSE(bindings.IsActionActive("save"));
  keys.keys = {};
  keys.buttons = {1};
  EXPECT_TRUE(bindings.IsActionActive("fire"));
  keys.joystick = {2};
  EXPECT_TRUE(bindings.IsActionActive("jump"));
  EXPECT_FALSE(bindings.IsActionActive("unknown"));
  // The mouse and joystick buttons are still held here; an empty combination is not pressed
  // whatever is down, or unbound slots would set off their actions.
  EXPECT_FALSE(bindings.IsComboPressed(C(0)));
}

// The bindings read the configuration they are handed, each its own,
// whether given to the constructor or to the process's bindings; before
// one is handed, making the process's bindings is a failed check.
class BindingsConfigTest : public veldrin::testing::ConfigFixture {
 protected:
  // A configuration of its own whose "bindings" bind "save" to `save`,
  // with "jump" moved to "j" by its "user_bindings".
  std::unique_ptr<core::Config> ConfigBinding(const std::string& save) {
    WriteFile(RootFile(), R"({"bindings": {"save": {"combo1": ")" + save +
                              R"("}, "jump": {"combo1": "space"}},
                              "user_bindings": {"jump": {"combo1": "j"}}})");
    auto config = std::make_unique<core::Config>();
    Load(*config);
    return config;
  }
};

TEST_F(BindingsConfigTest, TheBindingsReadTheConfigurationTheyAreGiven) {
  const std::unique_ptr<core::Config> first = ConfigBinding("ctrl+s");
  // The second call overwrites the file the first configuration was loaded from. Both exist before
  // either is used, so the loop also shows that the first kept its own values.
  const std::unique_ptr<core::Config> second = ConfigBinding("f5");
  for (const auto& [config, save] : {std::pair(first.get(), "ctrl+s"), {second.get(), "f5"}}) {
    SCOPED_TRACE(save);
    const Bindings given(*config);
    EXPECT_EQ(Bindings::ComboPairToString(given.GetCombosForAction("save")), save);
    EXPECT_EQ(Bindings::ComboPairToString(given.GetCombosForAction("jump")), "j");
    EXPECT_EQ(given.GetActionForCombo(Bindings::ParseCombo(save)), "save");
    // From here a Bindings made without arguments reads this configuration. The checks in the loop
    // are EXPECTs, which do not leave the test, so the line after the loop that hands back the
    // process's own is still reached.
    Bindings::SetConfig(*config);
    const Bindings handed;
    EXPECT_EQ(Bindings::ComboPairToString(handed.GetCombosForAction("save")), save);
  }
  // The process's own again, which outlives the test.
  Bindings::SetConfig(core::Config::GetInstance());
}

TEST_F(BindingsConfigTest, TheProcessBindingsBeforeAConfigurationIsHandedAreAFailedCheck) {
  // The threadsafe style starts the test program anew for the child and runs just this test in it.
  // A plain fork would inherit a configuration that an earlier test had handed over, and the check
  // would not fail.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own, where nothing has handed one yet.
  EXPECT_EXIT(
      {
        std::string failed;
        core::ScopedAssertionHook hook([&failed](const std::string& text) { failed = text; });
        try {
          Bindings::GetInstance();
        } catch (const std::logic_error&) {
          // EXPECT_EXIT matches its pattern against the child's stderr, so the text caught by the
          // hook is printed there. Code 3 is reached only through the exception; if GetInstance
          // returns, the child exits with 0 and the test fails.
          std::fprintf(stderr, "%s", failed.c_str());
          std::exit(3);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "the bindings were used before the client handed them");
}

}  // namespace
}  // namespace veldrin::client
