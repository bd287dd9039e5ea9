#pragma once

#include <functional>

namespace luabind::adl {
class object;
}
namespace Protocol {
class Value;
}
namespace veldrin::dm {
class Store;
}

namespace veldrin::typeinfo {

// The process-wide table from value type id to the pair of functions that
// move a value of that type between a Lua value and a value cell. Filled at
// start-up before any other engine thread runs, read without a lock after.
class Dispatcher {
 public:
  struct Entry {
    std::function<void(const dm::Store&, const luabind::adl::object&, Protocol::Value*, int)>
        saveValue;
    std::function<void(const dm::Store&, const Protocol::Value&, luabind::adl::object&, int)>
        loadValue;
  };

  // The store resolves object references; the flags reach every converter.
  Dispatcher(const dm::Store& store, int flags) : _store(&store), _flags(flags) {}

  // Once per id; a second registration is our own mistake.
  static void Register(int id, const Entry& entry);

  // False, touching nothing, when the id has no such function.
  bool SaveValue(int typeId, const luabind::adl::object& value, Protocol::Value* cell) const;
  bool LoadValue(int typeId, const Protocol::Value& cell, luabind::adl::object& value) const;

 private:
  const dm::Store* _store;
  int _flags;
};

}  // namespace veldrin::typeinfo
