/*
 * Gives client scripts their input: events pushed to them through captures, and the state of keys,
 * mouse and bindings when they ask. `capture_input` makes a promise and installs its handler with
 * the client's dispatcher; for each event that handler calls Dispatch, which runs the script's
 * function on the callback thread and reports whether the event was taken. The promise refers to
 * the client weakly and looks the dispatcher up at each use, so either may go first. The polling
 * functions keep no state and ask GLFW, the dispatcher or the bindings directly.
 */
#include "client/lua/lua_input.h"

#include <GLFW/glfw3.h>

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "client/lua/client_parts.h"
#include "client/ui/bindings.h"
#include "client/ui/client_input.h"
#include "client/ui/input_dispatcher.h"
#include "csg/point.h"
#include "csg/util.h"
#include "game_engine/input.h"
#include "lib/lua/lua_reads.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"

VELDRIN_LUA_TYPE_NAME("struct veldrin::game_engine::Input", veldrin::game_engine::Input)
VELDRIN_LUA_TYPE_NAME("struct veldrin::game_engine::MouseInput", veldrin::game_engine::MouseInput)
VELDRIN_LUA_TYPE_NAME("struct veldrin::game_engine::KeyboardInput",
                      veldrin::game_engine::KeyboardInput)
VELDRIN_LUA_TYPE_NAME("struct veldrin::game_engine::RawInput", veldrin::game_engine::RawInput)
VELDRIN_LUA_TYPE_NAME("class veldrin::client::Bindings", veldrin::client::Bindings)
VELDRIN_LUA_TYPE_NAME("class veldrin::lua::client::CaptureInputPromise",
                      veldrin::lua::client::CaptureInputPromise)

namespace veldrin::lua::client {
namespace {

namespace vc = ::veldrin::client;
using game_engine::Input;
using game_engine::KeyboardInput;
using game_engine::MouseInput;
using game_engine::RawInput;

// One row of the table below: the constant's name in Lua and the GLFW code it stands for.
struct KeyConstant {
  const char* name;
  int code;
};

// The Lua name and the GLFW name are given apart because they can differ: VELDRIN_KEY(ESC, ESCAPE)
// yields "KEY_ESC" with GLFW_KEY_ESCAPE. Operands of # and ## are not macro-expanded, so a
// platform header that defines a word such as DELETE does not disturb the row.
#define VELDRIN_KEY(name, glfw) \
  KeyConstant { "KEY_" #name, GLFW_KEY_##glfw }

// In the order of their codes; the function keys stop at F12.
constexpr KeyConstant kKeyConstants[] = {
    VELDRIN_KEY(SPACE, SPACE),
    VELDRIN_KEY(APOSTROPHE, APOSTROPHE),
    VELDRIN_KEY(COMMA, COMMA),
    VELDRIN_KEY(MINUS, MINUS),
    VELDRIN_KEY(PERIOD, PERIOD),
    VELDRIN_KEY(SLASH, SLASH),
    VELDRIN_KEY(0, 0),
    VELDRIN_KEY(1, 1),
    VELDRIN_KEY(2, 2),
    VELDRIN_KEY(3, 3),
    VELDRIN_KEY(4, 4),
    VELDRIN_KEY(5, 5),
    VELDRIN_KEY(6, 6),
    VELDRIN_KEY(7, 7),
    VELDRIN_KEY(8, 8),
    VELDRIN_KEY(9, 9),
    VELDRIN_KEY(SEMICOLON, SEMICOLON),
    VELDRIN_KEY(EQUAL, EQUAL),
    VELDRIN_KEY(A, A),
    VELDRIN_KEY(B, B),
    VELDRIN_KEY(C, C),
    VELDRIN_KEY(D, D),
    VELDRIN_KEY(E, E),
    VELDRIN_KEY(F, F),
    VELDRIN_KEY(G, G),
    VELDRIN_KEY(H, H),
    VELDRIN_KEY(I, I),
    VELDRIN_KEY(J, J),
    VELDRIN_KEY(K, K),
    VELDRIN_KEY(L, L),
    VELDRIN_KEY(M, M),
    VELDRIN_KEY(N, N),
    VELDRIN_KEY(O, O),
    VELDRIN_KEY(P, P),
    VELDRIN_KEY(Q, Q),
    VELDRIN_KEY(R, R),
    VELDRIN_KEY(S, S),
    VELDRIN_KEY(T, T),
    VELDRIN_KEY(U, U),
    VELDRIN_KEY(V, V),
    VELDRIN_KEY(W, W),
    VELDRIN_KEY(X, X),
    VELDRIN_KEY(Y, Y),
    VELDRIN_KEY(Z, Z),
    VELDRIN_KEY(LEFT_BRACKET, LEFT_BRACKET),
    VELDRIN_KEY(BACKSLASH, BACKSLASH),
    VELDRIN_KEY(RIGHT_BRACKET, RIGHT_BRACKET),
    VELDRIN_KEY(GRAVE_ACCENT, GRAVE_ACCENT),
    VELDRIN_KEY(WORLD_1, WORLD_1),
    VELDRIN_KEY(WORLD_2, WORLD_2),
    VELDRIN_KEY(ESC, ESCAPE),
    VELDRIN_KEY(ENTER, ENTER),
    VELDRIN_KEY(TAB, TAB),
    VELDRIN_KEY(BACKSPACE, BACKSPACE),
    VELDRIN_KEY(INSERT, INSERT),
    VELDRIN_KEY(DELETE, DELETE),
    VELDRIN_KEY(RIGHT, RIGHT),
    VELDRIN_KEY(LEFT, LEFT),
    VELDRIN_KEY(DOWN, DOWN),
    VELDRIN_KEY(UP, UP),
    VELDRIN_KEY(PAGE_UP, PAGE_UP),
    VELDRIN_KEY(PAGE_DOWN, PAGE_DOWN),
    VELDRIN_KEY(HOME, HOME),
    VELDRIN_KEY(END, END),
    VELDRIN_KEY(CAPS_LOCK, CAPS_LOCK),
    VELDRIN_KEY(SCROLL_LOCK, SCROLL_LOCK),
    VELDRIN_KEY(NUM_LOCK, NUM_LOCK),
    VELDRIN_KEY(PRINT_SCREEN, PRINT_SCREEN),
    VELDRIN_KEY(PAUSE, PAUSE),
    VELDRIN_KEY(F1, F1),
    VELDRIN_KEY(F2, F2),
    VELDRIN_KEY(F3, F3),
    VELDRIN_KEY(F4, F4),
    VELDRIN_KEY(F5, F5),
    VELDRIN_KEY(F6, F6),
    VELDRIN_KEY(F7, F7),
    VELDRIN_KEY(F8, F8),
    VELDRIN_KEY(F9, F9),
    VELDRIN_KEY(F10, F10),
    VELDRIN_KEY(F11, F11),
    VELDRIN_KEY(F12, F12),
    VELDRIN_KEY(KP_0, KP_0),
    VELDRIN_KEY(KP_1, KP_1),
    VELDRIN_KEY(KP_2, KP_2),
    VELDRIN_KEY(KP_3, KP_3),
    VELDRIN_KEY(KP_4, KP_4),
    VELDRIN_KEY(KP_5, KP_5),
    VELDRIN_KEY(KP_6, KP_6),
    VELDRIN_KEY(KP_7, KP_7),
    VELDRIN_KEY(KP_8, KP_8),
    VELDRIN_KEY(KP_9, KP_9),
    VELDRIN_KEY(KP_DECIMAL, KP_DECIMAL),
    VELDRIN_KEY(KP_DIVIDE, KP_DIVIDE),
    VELDRIN_KEY(KP_MULTIPLY, KP_MULTIPLY),
    VELDRIN_KEY(KP_SUBTRACT, KP_SUBTRACT),
    VELDRIN_KEY(KP_ADD, KP_ADD),
    VELDRIN_KEY(KP_ENTER, KP_ENTER),
    VELDRIN_KEY(KP_EQUAL, KP_EQUAL),
    VELDRIN_KEY(LEFT_SHIFT, LEFT_SHIFT),
    VELDRIN_KEY(LEFT_CONTROL, LEFT_CONTROL),
    VELDRIN_KEY(LEFT_ALT, LEFT_ALT),
    VELDRIN_KEY(LEFT_SUPER, LEFT_SUPER),
    VELDRIN_KEY(RIGHT_SHIFT, RIGHT_SHIFT),
    VELDRIN_KEY(RIGHT_CONTROL, RIGHT_CONTROL),
    VELDRIN_KEY(RIGHT_ALT, RIGHT_ALT),
    VELDRIN_KEY(RIGHT_SUPER, RIGHT_SUPER),
    VELDRIN_KEY(MENU, MENU),
};

#undef VELDRIN_KEY

// Adding or dropping a key stops the build until this count is changed with it.
static_assert(std::size(kKeyConstants) == 107);

// The client's dispatcher, looked up at each use: the client input may go
// before the Lua state whose captures it lists.
vc::InputDispatcher* FindDispatcher(const std::weak_ptr<const vc::ClientParts>& weak) {
  // The lock ends when this function returns, so the result is for immediate use and must not be
  // stored. Null means that the client is gone or has no window input.
  const std::shared_ptr<const vc::ClientParts> parts = weak.lock();
  vc::ClientInput* input = parts ? parts->input() : nullptr;
  return input ? &input->GetDispatcher() : nullptr;
}

std::shared_ptr<CaptureInputPromise> CaptureInput(lua_State* L) {
  // The host's callback thread, not L: L may be a coroutine that has ended by the time an event
  // arrives.
  auto promise = std::make_shared<CaptureInputPromise>(
      ScriptHost::GetScriptHost(L)->GetCallbackThread(), FindClientParts(L));
  // A separate step, because weak_from_this is still empty inside the constructor; a handler
  // installed there would never find its promise.
  promise->Install();
  return promise;
}

// GLFW reports codes outside its range itself and answers not pressed.
bool IsKeyDown(int key) {
  // GLFW's current context belongs to the calling thread; on a thread without one the key counts
  // as not pressed.
  GLFWwindow* window = glfwGetCurrentContext();
  return window && glfwGetKey(window, key) == GLFW_PRESS;
}

// Takes GLFW's button codes, which start at 0, unlike the `up`, `down` and `button` methods of
// MouseInput, which start at 1.
bool IsMouseButtonDown(int button) {
  GLFWwindow* window = glfwGetCurrentContext();
  return window && glfwGetMouseButton(window, button) == GLFW_PRESS;
}

csg::Point2 GetMousePosition(lua_State* L) {
  const vc::InputDispatcher* dispatcher = FindDispatcher(FindClientParts(L));
  // Without a dispatcher the answer is (0, 0), which a script cannot tell from a pointer that
  // really is there.
  const auto [x, y] = dispatcher ? dispatcher->GetMousePosition() : std::make_pair(0, 0);
  return csg::ToFloat(csg::Point2i(x, y));
}

// luabind takes no ownership of a raw pointer, so Lua's collector leaves the process-wide instance
// alone.
vc::Bindings* GetBindingSystem() { return &vc::Bindings::GetInstance(); }

// Scripts count buttons from 1.
bool ButtonEntry(const std::array<bool, 16>& entries, int n) {
  // The range test must come before the indexing: 1 reads entry 0 and 16 reads entry 15, while 0
  // and 17 answer false without touching the array.
  return n >= 1 && n <= static_cast<int>(entries.size()) && entries[n - 1];
}
bool MouseUp(const MouseInput& mouse, int n) { return ButtonEntry(mouse.up, n); }
bool MouseDown(const MouseInput& mouse, int n) { return ButtonEntry(mouse.down, n); }
bool MouseButton(const MouseInput& mouse, int n) { return ButtonEntry(mouse.buttons, n); }

// luabind binds a free function as a method when its first parameter is the object; this one
// builds the Combo from the two numbers a script passes.
std::string ActionForCombo(const vc::Bindings& bindings, int key, int mods) {
  return bindings.GetActionForCombo(vc::Combo{key, mods});
}

// Scripts get the combos as one string, not as separate values.
std::string CombosForAction(const vc::Bindings& bindings, const std::string& action) {
  return vc::Bindings::ComboPairToString(bindings.GetCombosForAction(action));
}

bool IsActionActive(const vc::Bindings& bindings, const std::string& action) {
  return bindings.IsActionActive(action);
}

// Up to the list's first nil; an element that is no string is the
// caller's fault and fails the cast.
bool AnyActionsActive(const vc::Bindings& bindings, const luabind::object& names) {
  // An argument that is no table, nil included, counts as an empty list.
  if (luabind::type(names) != LUA_TTABLE) return false;
  // Lua lists start at 1. For {"a", nil, "b"} only "a" is looked at.
  for (int i = 1;; ++i) {
    const luabind::object name = names[i];
    if (luabind::type(name) == LUA_TNIL) return false;
    // The first active action ends the search, so elements after it are neither cast nor checked.
    if (bindings.IsActionActive(luabind::object_cast<std::string>(name))) return true;
  }
}

luabind::scope InputClasses() {
  using luabind::value;
  // luabind turns enum values into fields of the class, so scripts write `Input.MOUSE`; the label
  // "constants" does not show in Lua.
  auto input = RegisterType<Input>("Input");
  input.enum_("constants")[value("MOUSE", Input::MOUSE), value("KEYBOARD", Input::KEYBOARD),
                           value("RAW_INPUT", Input::RAW_INPUT)];
  // The parts are references into the event, each keeping it alive.
  input.def_readonly("type", &Input::type)
      .def_readonly("mouse", &Input::mouse)
      .def_readonly("keyboard", &Input::keyboard)
      .def_readonly("raw_input", &Input::raw_input)
      .def_readonly("focused", &Input::focused);

  auto mouse = RegisterType<MouseInput>("MouseInput");
  // These are GLFW's codes, as `is_mouse_button_down` takes them: MOUSE_BUTTON_1 is 0, whereas
  // `down` knows the same button as 1.
  mouse.enum_("constants")[value("MOUSE_BUTTON_1", GLFW_MOUSE_BUTTON_1),
                           value("MOUSE_BUTTON_2", GLFW_MOUSE_BUTTON_2),
                           value("MOUSE_BUTTON_3", GLFW_MOUSE_BUTTON_3),
                           value("MOUSE_BUTTON_4", GLFW_MOUSE_BUTTON_4)];
  mouse.def_readonly("x", &MouseInput::x)
      .def_readonly("y", &MouseInput::y)
      .def_readonly("dx", &MouseInput::dx)
      .def_readonly("dy", &MouseInput::dy)
      .def_readonly("wheel", &MouseInput::wheel)
      .def_readonly("in_client_area", &MouseInput::in_client_area)
      .def("up", &MouseUp)
      .def("down", &MouseDown)
      .def("button", &MouseButton)
      .def_readonly("dragging", &MouseInput::dragging);

  auto keyboard = RegisterType<KeyboardInput>("KeyboardInput");
  keyboard.def_readonly("key", &KeyboardInput::key)
      .def_readonly("mods", &KeyboardInput::mods)
      .def_readonly("down", &KeyboardInput::down);
  // The bracket syntax takes a list fixed at compile time, so the loop reopens the enum for each
  // row; the values add up on the class, as in `KeyboardInput.KEY_SPACE`.
  for (const KeyConstant& key : kKeyConstants) {
    keyboard.enum_("constants")[value(key.name, key.code)];
  }

  // RawInput gets no fields of its own here, but luabind must know the class before a script can
  // read `raw_input` from an event.
  return std::move(input), std::move(mouse), std::move(keyboard),
         RegisterType<RawInput>("RawInput");
}

}  // namespace

// Only stores its arguments; no event arrives before Install.
CaptureInputPromise::CaptureInputPromise(lua_State* callbackThread,
                                         std::weak_ptr<const vc::ClientParts> parts)
    : thread_(callbackThread), parts_(std::move(parts)) {}

// A promise freed while events are being handed out is covered twice: its handler leaves the list,
// and a copied handler finds the weak pointer expired.
CaptureInputPromise::~CaptureInputPromise() { Destroy(); }

void CaptureInputPromise::Install() {
  vc::InputDispatcher* dispatcher = FindDispatcher(parts_);
  if (!dispatcher) return;
  // An id of 0 marks a promise that is not installed, here as in Destroy and Dispatch, so this
  // relies on the dispatcher handing out nonzero ids.
  id_ = dispatcher->NextInputCaptureId();
  // Weak: the list is copied for each event, and a handler may free
  // another capture while the copy still names it.
  std::weak_ptr<CaptureInputPromise> weak = weak_from_this();
  dispatcher->AddInputCaptureHandler(id_, [weak](const Input& input) {
    // Holds the promise through Dispatch, since the script's function may drop the last reference
    // to it.
    const std::shared_ptr<CaptureInputPromise> promise = weak.lock();
    // An expired promise answers false, as if the script had not taken the event.
    return promise && promise->Dispatch(input);
  });
}

void CaptureInputPromise::OnInput(const luabind::object& function) {
  // A luabind object remembers the Lua thread it was made on. Pushing the function onto the
  // callback thread and wrapping it again there frees it from the coroutine that called
  // `on_input`.
  function.push(thread_);
  function_ = luabind::object(luabind::from_stack(thread_, -1));
  // The new object holds its own registry reference, so the stack copy can go; left in place, one
  // would pile up with each `on_input`.
  lua_pop(thread_, 1);
}

void CaptureInputPromise::Destroy() {
  // Reached by an explicit `destroy` and again from the destructor; the second call stops here.
  if (id_ == 0) return;
  if (vc::InputDispatcher* dispatcher = FindDispatcher(parts_)) dispatcher->RemoveInputCapture(id_);
  // Cleared even when the dispatcher is already gone, so that Dispatch refuses later events.
  id_ = 0;
}

bool CaptureInputPromise::Dispatch(const Input& input) {
  // Between `capture_input` and `on_input` there is no function yet, and events pass by untaken.
  if (id_ == 0 || !function_.is_valid()) return false;
  // Nothing below pops the result or the error message, so clearing the stack on both ways out is
  // left to this guard.
  CallGuard guard(thread_);
  // The function, the event and what luabind pushes while it makes the
  // event's copy: the thread may be in the middle of other work.
  CheckStack(thread_, 3);
  function_.push(thread_);
  // Lua's own copy, pushed straight: an object would take and free a
  // registry reference on every event.
  luabind::detail::convert_to_lua(thread_, input);
  // One argument and exactly one result: a function that returns nothing yields nil here. No
  // message handler is set, so the error carries no traceback.
  if (lua_pcall(thread_, 1, 1, 0) != 0) {
    // lua_tostring gives null for an error value that is neither string nor number, such as a
    // table. The exception copies the text, which matters because the stack slot does not outlast
    // the guard.
    const char* message = lua_tostring(thread_, -1);
    throw std::runtime_error(message ? message : "error in input capture");
  }
  // Lua's truth rules apply: nil and false leave the event to others, while anything else, even 0,
  // takes it.
  return lua_toboolean(thread_, -1) != 0;
}

luabind::scope InputBindings() {
  using luabind::def;
  auto promise = RegisterType<CaptureInputPromise, std::shared_ptr<CaptureInputPromise>>(
      "CaptureInputPromise");
  promise.def("on_input", &CaptureInputPromise::OnInput)
      .def("destroy", &CaptureInputPromise::Destroy);

  // Registered without a smart pointer, to match the raw pointer that `get_binding_system`
  // returns.
  auto bindings = RegisterType<vc::Bindings>("Bindings");
  bindings.def("action_for_combo", &ActionForCombo)
      .def("combos_for_action", &CombosForAction)
      .def("is_action_active", &IsActionActive)
      .def("any_actions_active", &AnyActionsActive);

  // luabind's comma operator joins functions and classes into one scope; nothing is registered
  // until the caller opens it in a module.
  return def("capture_input", &CaptureInput), def("is_key_down", &IsKeyDown),
         def("is_mouse_button_down", &IsMouseButtonDown),
         def("get_mouse_position", &GetMousePosition), def("get_binding_system", &GetBindingSystem),
         std::move(promise), InputClasses(), std::move(bindings);
}

}  // namespace veldrin::lua::client
