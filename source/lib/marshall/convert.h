#pragma once

#include <luabind/object.hpp>

namespace Protocol {
class Value;
}
namespace veldrin::dm {
class Store;
}

namespace veldrin::marshall {

// Moves one whole Lua value of the store's Lua state between Lua and the
// LuaObject extension of a value cell: tables shared or cyclic come back
// with their identity, userdata go through the type dispatcher. Made on the
// caller's stack for one value; the store's thread only.
//
// Both directions walk with a list of their own instead of recursing, so a
// deeply nested value needs neither the C stack nor the Lua stack.
class Convert {
 public:
  // Remote mode: a value sent to a client. Keys beginning with "_" stay
  // behind, and a table with a truthy "__fields" is sent as that member,
  // which must be a table.
  static constexpr int REMOTE = 2;

  Convert(const dm::Store& store, int flags) : _store(store), _flags(flags) {}

  // Into the cell's extension, which the caller has not set yet. A failure
  // clears the extension again before the exception leaves, so a cell that
  // could not be written is never sent or saved half-made. Either way runs
  // in a protected call: a Lua error of the walk (no memory, a table a hook
  // changed while it was walked) leaves as std::runtime_error.
  void ToProtobuf(const luabind::object& value, Protocol::Value* cell) const;
  // A cell without the extension reads as false. A malformed cell (a table
  // index out of range, an unknown type, a userdata without a converter)
  // throws std::logic_error and leaves `value` as it was.
  void ToLua(const Protocol::Value& cell, luabind::object& value) const;

  // "store" or "remote".
  const char* GetModeName() const { return (_flags & REMOTE) ? "remote" : "store"; }

 private:
  class Saving;
  class Restoring;

  const dm::Store& _store;
  int _flags;
};

}  // namespace veldrin::marshall
