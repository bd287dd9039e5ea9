#pragma once

#include <memory>

#include "lib/lua/luabind.h"

namespace veldrin::client {
struct ClientParts;
}
namespace veldrin::game_engine {
struct Input;
}

namespace veldrin::lua::client {

// One input capture of a client script: its handler sits in the client's
// capture list from `capture_input` until `destroy` or until Lua frees it,
// and hands each event to the function given by `on_input`. Client thread
// only.
class CaptureInputPromise : public std::enable_shared_from_this<CaptureInputPromise> {
 public:
  // The handler goes in by Install, once the promise is shared, into the
  // capture list of the client that `parts` belong to.
  CaptureInputPromise(lua_State* callbackThread,
                      std::weak_ptr<const ::veldrin::client::ClientParts> parts);
  ~CaptureInputPromise();
  CaptureInputPromise(const CaptureInputPromise&) = delete;
  CaptureInputPromise& operator=(const CaptureInputPromise&) = delete;

  // As the newest handler of the client's capture list; without a client
  // input there is nothing to capture and the id stays 0.
  void Install();
  // Replaces an earlier function; after Destroy it is kept but never called.
  void OnInput(const luabind::object& function);
  // Any number of times; only the first removes the handler.
  void Destroy();
  // True when the script took the event. A Lua error leaves the stack as
  // it was and is thrown on as a std::runtime_error with its message.
  bool Dispatch(const game_engine::Input& input);

  int GetCaptureId() const { return id_; }

 private:
  lua_State* thread_;
  std::weak_ptr<const ::veldrin::client::ClientParts> parts_;
  int id_ = 0;
  luabind::object function_;
};

// `capture_input`, `is_key_down`, `is_mouse_button_down`,
// `get_mouse_position`, `get_binding_system` and the classes Input,
// MouseInput, KeyboardInput (with the KEY_ constants), RawInput,
// CaptureInputPromise and Bindings, for `_veldrin.client`.
luabind::scope InputBindings();

}  // namespace veldrin::lua::client
