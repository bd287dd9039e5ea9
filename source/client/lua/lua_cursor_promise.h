#pragma once

#include <cstdint>

#include "lib/lua/luabind.h"

namespace veldrin::lua::client {

// A cursor a script pushed: popped by `destroy` or when Lua frees the
// promise, whichever comes first. Ids are never reused, so a second pop
// finds nothing and never removes another script's cursor.
class SetCursorPromise {
 public:
  explicit SetCursorPromise(int32_t id) : id_(id) {}
  ~SetCursorPromise();
  SetCursorPromise(const SetCursorPromise&) = delete;
  SetCursorPromise& operator=(const SetCursorPromise&) = delete;

  void Destroy();
  int32_t GetId() const { return id_; }

 private:
  int32_t id_;
};

// `set_cursor` and the class `SetCursorPromise`, for `_veldrin.client`.
luabind::scope CursorBindings();

}  // namespace veldrin::lua::client
