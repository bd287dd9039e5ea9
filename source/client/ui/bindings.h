#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/singleton.h"
#include "lib/json/node.h"

namespace veldrin::core {
class Config;
}

namespace veldrin::client {

// A key combination: a key code of the key-name table (0 none, -1 the
// unbound marker) and the modifier bits that must be held with it.
struct Combo {
  enum Mods : int32_t { kShift = 1, kCtrl = 2, kAlt = 4, kMeta = 8 };

  int32_t key = 0;
  int32_t mods = 0;

  bool operator==(const Combo& other) const { return key == other.key && mods == other.mods; }
};

struct ComboHash {
  size_t operator()(const Combo& combo) const {
    return std::hash<int32_t>()(combo.mods) ^ (std::hash<int32_t>()(combo.key) << 1);
  }
};

using ComboPair = std::pair<Combo, Combo>;

// What the combinations ask of the window right now. The default reads the
// current GL context's window and the renderer's joystick state.
class KeyState {
 public:
  virtual ~KeyState() = default;
  // GLFW key codes; codes outside the window's range read as not held.
  virtual bool IsKeyDown(int key) const = 0;
  virtual bool IsMouseButtonDown(int button) const = 0;
  virtual bool IsJoystickButtonDown(int button) const = 0;
};

// Named actions bound to up to two combinations each: the configuration's
// "bindings" are the defaults, its "user_bindings" take precedence. Read
// once, at construction. Client thread only.
class Bindings : public core::Singleton<Bindings> {
 public:
  static constexpr core::ExitSlot kExitSlot = core::ExitSlot::kBindings;

  // The configuration the process-wide bindings read when they are first
  // used; the client hands it on when it starts. `config` must outlive the
  // process's bindings.
  static void SetConfig(const core::Config& config);

  // From the configuration handed to SetConfig, asking the game window.
  // Without one, a failed check, then std::logic_error.
  Bindings();
  // From `config`, asking the game window.
  explicit Bindings(const core::Config& config);
  Bindings(const json::Node& defaults, const json::Node& user, const KeyState& keys);

  // Empty when the combination triggers nothing.
  std::string GetActionForCombo(const Combo& combo) const;
  // Both empty for an unknown action.
  ComboPair GetCombosForAction(const std::string& action) const;
  bool IsActionActive(const std::string& action) const;
  bool IsComboPressed(const Combo& combo) const;
  // One member per action with a combination, named by the action as it
  // stands (dots and all), valued with its combinations' text.
  json::Node GetBindingsJson() const;

  static Combo ParseCombo(const std::string& text);
  static std::string ComboToString(const Combo& combo);
  static std::string ComboPairToString(const ComboPair& pair);

 private:
  // Sorted, so which of two claims keeps a combination never depends on
  // a hash table's order.
  using ActionMap = std::map<std::string, ComboPair>;

  static void Load(const json::Node& node, ActionMap& out);
  void ResolveBindings();

  const KeyState& _keys;
  ActionMap _defaultBindings;
  ActionMap _userBindings;
  ActionMap _bindings;
  std::unordered_map<Combo, std::string, ComboHash> _comboActions;
};

}  // namespace veldrin::client
