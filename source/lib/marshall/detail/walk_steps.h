#pragma once

#include <cstdint>
#include <string>

#include "core/log.h"
#include "lib/lua/lua_headers.h"

namespace Protocol {
class Value;
}
namespace veldrin::dm {
class Store;
}

// What the saving walk and the store's check both do with one Lua value, so
// that the check refuses exactly what a save or a client update would fail
// on. Values are at absolute indices of L's stack.
namespace veldrin::marshall::detail {

// A walk's indentation, kept as a count and given to the log only before a
// line is written, so that a walk that writes no line pays nothing for it;
// taken back however the walk ends.
class Indents {
 public:
  Indents() = default;
  Indents(const Indents&) = delete;
  Indents& operator=(const Indents&) = delete;
  ~Indents();
  void Push() { ++_depth; }
  void Pop() { --_depth; }
  // Before every line of the walk.
  void Apply();

 private:
  int _depth = 0;
  int _applied = 0;
};

// Where a walk's lines go: "convert" under the walk's column and
// indentation, or nowhere at all (the store's check says nothing, the lines
// of other categories included: the save writes them once).
class WalkLog {
 public:
  static WalkLog Silent() { return WalkLog(nullptr, nullptr); }
  WalkLog(const char* column, Indents* indents) : _column(column), _indents(indents) {}

  bool Logs(uint32_t level) const { return _column && log::categories.convert.level >= level; }
  // Only after Logs(level).
  log::Line Line(uint32_t level);
  // Whether lines of other categories are written; their indentation is
  // applied first.
  bool Speaks();

 private:
  const char* _column;
  Indents* _indents;
};

// The kind of a Lua value as a script author knows it ("coroutine", "table").
const char* KindName(lua_State* L, int type);
// The value's text in double quotes, for log lines.
std::string Quoted(lua_State* L, int index);
// The name luabind's class information gives the value ("userdata" for one
// of no class).
std::string ClassName(lua_State* L, int index);

// A class instance ("__type" "object") that delegates nothing: it is
// written as nil, with a warning unless it is marked as not persistent.
bool IsUnsavedInstance(lua_State* L, int index, WalkLog& log);

// Pushes what the value delegates its state to through its
// "__saved_variables" chain; the value itself for anything but a table. A
// chain that comes back to a table already met gives the value itself; a
// chain longer than kMaxDelegations throws std::logic_error.
inline constexpr int kMaxDelegations = 64;
void PushSavedVariables(lua_State* L, int index, WalkLog& log);

// Pushes the table whose entries a table's message holds: in remote mode
// its "__fields" when that is truthy, else the table. A "__fields" that is
// no table throws std::logic_error naming its kind.
void PushEntrySource(lua_State* L, int table, bool remote);

// A key that remote mode leaves out: a string beginning with "_".
bool IsPrivateKey(lua_State* L, int key);

// The userdata into `cell` through the type dispatcher, under `flags`.
// Throws std::logic_error when its type id cannot be had or has no
// converter; a class without a type id gives a cell of id 0.
void WriteUserdata(lua_State* L, int index, const dm::Store& store, int flags,
                   Protocol::Value* cell, WalkLog& log);

}  // namespace veldrin::marshall::detail
