#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "lib/lua/luabind.h"

namespace veldrin::client {
struct ClientParts;
}

namespace veldrin::lua::client {

// A cursor a script pushed: popped by `destroy` or when Lua frees the
// promise, whichever comes first. Ids are never reused, so a second pop
// finds nothing and never removes another script's cursor. Once the
// client or its window input is gone there is nothing to pop.
class SetCursorPromise {
 public:
  SetCursorPromise(std::weak_ptr<const ::veldrin::client::ClientParts> parts, int32_t id)
      : parts_(std::move(parts)), id_(id) {}
  ~SetCursorPromise();
  SetCursorPromise(const SetCursorPromise&) = delete;
  SetCursorPromise& operator=(const SetCursorPromise&) = delete;

  void Destroy();
  int32_t GetId() const { return id_; }

 private:
  std::weak_ptr<const ::veldrin::client::ClientParts> parts_;
  int32_t id_;
};

// `set_cursor` and the class `SetCursorPromise`, for `_veldrin.client`.
luabind::scope CursorBindings();

}  // namespace veldrin::lua::client
