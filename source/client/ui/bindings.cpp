/*
 * Turns the configured key bindings into lookup tables and checks them against the keys held right
 * now. SetConfig has to run before the default constructor, which reads the configuration it was
 * handed. Construction loads defaults and user bindings into two sorted maps, and ResolveBindings
 * then settles conflicts into _bindings, from action to combinations, and _comboActions, the
 * reverse. Lookups use those two tables, so a later change to the configuration is not seen, while
 * held keys are asked of the KeyState at each check.
 */
#include "client/ui/bindings.h"

#include <atomic>
#include <stdexcept>

#include <GLFW/glfw3.h>

#include "client/ui/key_names.h"
#include "core/assert.h"
#include "core/config.h"
#include "core/log.h"
#include "game_engine/game_engine.h"
#include "game_engine/renderer.h"

namespace veldrin::client {
namespace {

// The game window's state: the current context's window, the renderer's
// joystick. GLFW reports an error for codes outside its range, so those
// are never asked.
class WindowKeyState : public KeyState {
 public:
  // With no context current on the calling thread there is no window, and the key reads as not
  // held.
  bool IsKeyDown(int key) const override {
    GLFWwindow* window = glfwGetCurrentContext();
    return window && key >= GLFW_KEY_SPACE && key <= GLFW_KEY_LAST &&
           glfwGetKey(window, key) == GLFW_PRESS;
  }
  bool IsMouseButtonDown(int button) const override {
    GLFWwindow* window = glfwGetCurrentContext();
    return window && button >= 0 && button <= GLFW_MOUSE_BUTTON_LAST &&
           glfwGetMouseButton(window, button) == GLFW_PRESS;
  }
  bool IsJoystickButtonDown(int button) const override {
    game_engine::GameEngine* engine = game_engine::GameEngine::FindInstance();
    return engine && engine->GetRenderer()->IsJoystickButtonDown(button);
  }
};

// Bindings keeps a reference to its KeyState, not a copy, so this one needs static storage.
const WindowKeyState windowKeys;

// Null until SetConfig runs. It holds just the address and does not keep the configuration alive.
std::atomic<const core::Config*> handedConfig{nullptr};

json::Node ConfigObject(const core::Config& config, const char* key) {
  const json::Node node = config.Get<json::Node>(key, json::Node());
  return node.GetType() == json::JSON_NODE ? node : json::Node();
}

const core::Config& HandedConfig() {
  const core::Config* config = handedConfig.load();
  if (!config) {
    core::FailAssertion("the bindings were used before the client handed them its configuration",
                        __FILE__, __LINE__);
    // Reached if the failed check returns; without it the null pointer would be dereferenced
    // below.
    throw std::logic_error("the bindings have no configuration");
  }
  return *config;
}

struct Modifier {
  const char* word;
  int32_t bit;
};

// In the order they are written.
constexpr Modifier kModifiers[] = {{"alt+", Combo::kAlt},
                                   {"ctrl+", Combo::kCtrl},
                                   {"meta+", Combo::kMeta},
                                   {"shift+", Combo::kShift}};

bool Held(const KeyState& keys, int left, int right) {
  return keys.IsKeyDown(left) || keys.IsKeyDown(right);
}

}  // namespace

void Bindings::SetConfig(const core::Config& config) { handedConfig.store(&config); }

Bindings::Bindings() : Bindings(HandedConfig()) {}

Bindings::Bindings(const core::Config& config)
    : Bindings(ConfigObject(config, "bindings"), ConfigObject(config, "user_bindings"),
               windowKeys) {}

Bindings::Bindings(const json::Node& defaults, const json::Node& user, const KeyState& keys)
    : _keys(keys) {
  Load(defaults, _defaultBindings);
  Load(user, _userBindings);
  ResolveBindings();
}

// A member that is not an object still gets an entry, with both combinations empty. A repeated
// name keeps the last one.
void Bindings::Load(const json::Node& node, ActionMap& out) {
  if (node.GetType() != json::JSON_NODE) return;
  for (const json::Node& member : node) {
    const bool isObject = member.GetType() == json::JSON_NODE;
    const std::string first = isObject ? member.Get<std::string>("combo1", "") : "";
    const std::string second = isObject ? member.Get<std::string>("combo2", "") : "";
    out.insert_or_assign(member.GetName(), ComboPair(ParseCombo(first), ParseCombo(second)));
  }
}

// In "ctrl+shift+a" both modifier words have text after them, so mods is 2 | 1 = 3, and the name
// after the last plus is "a". The order of the modifiers makes no difference. An unknown name is
// logged and leaves key 0, which counts as no combination; an empty text does the same silently.
Combo Bindings::ParseCombo(const std::string& text) {
  Combo combo;
  for (const Modifier& modifier : kModifiers) {
    const std::string word = modifier.word;
    const size_t at = text.find(word);
    // Only with something after it: "shift+" alone is no modifier.
    if (at != std::string::npos && at + word.size() < text.size()) combo.mods |= modifier.bit;
  }
  const size_t plus = text.rfind('+');
  const std::string name = plus == std::string::npos ? text : text.substr(plus + 1);
  const auto& names = StringToKeyCode();
  const auto found = names.find(name);
  if (found != names.end()) {
    combo.key = found->second;
  } else if (!name.empty()) {
    LOG(client.core, 3) << "Unrecognized Binding Combo: " << name;
  }
  return combo;
}

// Gives a combination to one action at most. Defaults write their claims first and user bindings
// overwrite them, so the user wins; within one map the action last in sorted order wins. If "jump"
// defaults to a key that the user gives to "fly", claims holds "fly" for it and that slot of
// "jump" gets nothing from its default.
void Bindings::ResolveBindings() {
  _bindings.clear();
  _comboActions.clear();
  std::unordered_map<Combo, std::string, ComboHash> claims;
  for (const ActionMap* source : {&_defaultBindings, &_userBindings}) {
    for (const auto& [action, pair] : *source) {
      _bindings.try_emplace(action);
      for (const Combo& combo : {pair.first, pair.second})
        if (combo.key != 0) claims[combo] = action;
    }
  }
  const auto pairOf = [](const ActionMap& map, const std::string& action) {
    const auto found = map.find(action);
    return found == map.end() ? ComboPair() : found->second;
  };
  const auto claimedBy = [&claims](const Combo& combo, const std::string& action) {
    const auto found = claims.find(combo);
    return found != claims.end() && found->second == action;
  };
  for (auto& [action, slots] : _bindings) {
    const ComboPair d = pairOf(_defaultBindings, action), u = pairOf(_userBindings, action);
    const std::pair<const Combo*, const Combo*> sources[2] = {{&d.first, &u.first},
                                                              {&d.second, &u.second}};
    Combo* results[2] = {&slots.first, &slots.second};
    for (int i = 0; i < 2; ++i) {
      const Combo& def = *sources[i].first;
      const Combo& usr = *sources[i].second;
      Combo result;
      // The two slots are settled separately. The unbound marker -1 needs no claim, since several
      // actions may carry it, and it blocks the default. Key 0, or a user combination lost to
      // another action, falls back to the default if this action still holds that.
      if (usr.key != 0 && (usr.key == -1 || claimedBy(usr, action)))
        result = usr;
      else if (def.key != 0 && claimedBy(def, action))
        result = def;  // also when another action's user binding took ours away
      if (result.key == 0 || result.key == -1) continue;
      *results[i] = result;
      _comboActions[result] = action;
    }
  }
}

std::string Bindings::GetActionForCombo(const Combo& combo) const {
  const auto found = _comboActions.find(combo);
  return found == _comboActions.end() ? std::string() : found->second;
}

ComboPair Bindings::GetCombosForAction(const std::string& action) const {
  const auto found = _bindings.find(action);
  return found == _bindings.end() ? ComboPair() : found->second;
}

bool Bindings::IsActionActive(const std::string& action) const {
  const auto found = _bindings.find(action);
  if (found == _bindings.end()) return false;
  return IsComboPressed(found->second.first) || IsComboPressed(found->second.second);
}

// Codes from 2000 up are joystick buttons and those from 1000 mouse buttons, so 1002 asks for
// mouse button 2. The marker -1 reaches IsKeyDown, where WindowKeyState's range check reads it as
// not held.
bool Bindings::IsComboPressed(const Combo& combo) const {
  if (combo.key == 0) return false;
  bool pressed = false;
  if (combo.key >= 2000)
    pressed = _keys.IsJoystickButtonDown(combo.key - 2000);
  else if (combo.key >= 1000)
    pressed = _keys.IsMouseButtonDown(combo.key - 1000);
  else
    pressed = _keys.IsKeyDown(combo.key);
  if (!pressed) return false;
  const bool shift = Held(_keys, GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT);
  const bool ctrl = Held(_keys, GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL);
  const bool alt = Held(_keys, GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT);
  const bool meta = Held(_keys, GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER);
  // Modifiers must match exactly: ctrl+a is not pressed while shift is held too, so it cannot fire
  // together with ctrl+shift+a.
  return shift == ((combo.mods & Combo::kShift) != 0) &&
         ctrl == ((combo.mods & Combo::kCtrl) != 0) && alt == ((combo.mods & Combo::kAlt) != 0) &&
         meta == ((combo.mods & Combo::kMeta) != 0);
}

// Modifiers come out in table order, however they were typed: "shift+ctrl+" before a key is
// written "ctrl+shift+".
std::string Bindings::ComboToString(const Combo& combo) {
  std::string text;
  for (const Modifier& modifier : kModifiers)
    if (combo.mods & modifier.bit) text += modifier.word;
  // A code without a name (an unrecognised one leaves 0) writes no key.
  const auto& names = KeyCodeToString();
  const auto found = names.find(combo.key);
  if (found != names.end()) text += found->second;
  return text;
}

// A lone second combination gets no leading space, so the text does not show which slot it came
// from.
std::string Bindings::ComboPairToString(const ComboPair& pair) {
  std::string text;
  if (pair.first.key != 0) text = ComboToString(pair.first);
  if (pair.second.key != 0) {
    if (pair.first.key != 0) text += " ";
    text += ComboToString(pair.second);
  }
  return text;
}

json::Node Bindings::GetBindingsJson() const {
  json::Node out;
  for (const auto& [action, pair] : _bindings) {
    const std::string text = ComboPairToString(pair);
    if (text.empty()) continue;
    json::Node member = json::Encode<std::string>(text);
    member.SetName(action);
    out.AppendChild(member);
  }
  return out;
}

}  // namespace veldrin::client
