#include "lib/marshall/convert.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log.h"
#include "dm/store.h"
#include "lib/lua/lua_reads.h"
#include "lib/lua/luabind.h"
#include "lib/marshall/detail/walk_steps.h"
#include "lib/marshall/lua_text.h"
#include "lib/typeinfo/dispatcher.h"
#include "protocols/store.pb.h"

namespace veldrin::marshall {

namespace {

using LuaObject = Protocol::LuaObject;
using detail::Indents;
using detail::Quoted;
using detail::WalkLog;

bool Logs(uint32_t level) { return log::categories.convert.level >= level; }

// Leaves the Lua stack as it was found, also when an exception leaves.
class StackTop {
 public:
  explicit StackTop(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
  StackTop(const StackTop&) = delete;
  StackTop& operator=(const StackTop&) = delete;
  ~StackTop() { lua_settop(L_, top_); }

 private:
  lua_State* L_;
  int top_;
};

lua_State* InterpreterOf(const dm::Store& store) {
  lua_State* L = store.GetInterpreter();
  if (!L) throw std::logic_error("store " + store.GetName() + " has no lua interpreter");
  return L;
}

}  // namespace

// The saving walk of one ToProtobuf. Tables are written depth first, each
// the first time it is met, as a recursion would; the open tables and the
// keys reached in them are kept in a Lua table of frames instead of on the
// stacks.
class Convert::Saving {
 public:
  Saving(const Convert& convert, lua_State* L, LuaObject* top)
      : _convert(convert),
        L_(L),
        _remote(convert._flags & REMOTE),
        _top(top),
        _log(_remote ? "convert [remote]" : "convert [store]", &_indents) {}

  void Run(const luabind::object& value) {
    lua::CheckStack(L_, 4);
    value.push(L_);
    const int valueIndex = lua_gettop(L_);
    lua_newtable(L_);
    _indexTable = lua_gettop(L_);
    lua_newtable(L_);
    _frameTable = lua_gettop(L_);
    WriteValue(valueIndex, _top);
    while (!_frames.empty()) Step();
  }

 private:
  struct Frame {
    uint32_t index;
    LuaObject::Table* table;
    // The entry whose key opened the frame above, its value still to write.
    LuaObject::Table::Entry* pendingValue;
  };

  // Slots of frame k in the frame table: the table walked, the last key
  // reached, a value waiting for its key.
  static int TableSlot(size_t k) { return static_cast<int>(3 * k + 1); }
  static int KeySlot(size_t k) { return static_cast<int>(3 * k + 2); }
  static int ValueSlot(size_t k) { return static_cast<int>(3 * k + 3); }

  log::Line Line(uint32_t level) { return _log.Line(level); }

  // The entries of the frame on top, until one opens a frame of its own or
  // the table ends.
  void Step() {
    const size_t k = _frames.size() - 1;
    lua::CheckStack(L_, 4);
    if (LuaObject::Table::Entry* entry = _frames[k].pendingValue) {
      _frames[k].pendingValue = nullptr;
      lua_rawgeti(L_, _frameTable, ValueSlot(k));
      WriteEntryValue(lua_gettop(L_), entry);
      ClearSlot(ValueSlot(k));
      lua_pop(L_, 1);
      return;
    }
    lua_rawgeti(L_, _frameTable, TableSlot(k));
    const int table = lua_gettop(L_);
    lua_rawgeti(L_, _frameTable, KeySlot(k));
    const int key = table + 1;
    const int value = table + 2;
    for (;;) {
      if (lua_next(L_, table) == 0) {
        lua_settop(L_, table - 1);
        CloseFrame();
        return;
      }
      if (IsLeftOut(key)) {
        lua_pop(L_, 1);
        continue;
      }
      LuaObject::Table::Entry* entry = _frames[k].table->add_entries();
      if (Logs(7)) {
        Line(7).Stream() << "converting table key " << Quoted(L_, key) << " ("
                         << detail::LuaTypeName(lua_type(L_, key)) << ")";
      }
      if (WriteValue(key, entry->mutable_key())) {
        // The key's table comes first; the value waits for it.
        _frames[k].pendingValue = entry;
        lua_rawseti(L_, _frameTable, ValueSlot(k));
        break;
      }
      if (WriteEntryValue(value, entry)) {
        lua_pop(L_, 1);
        break;
      }
      lua_pop(L_, 1);
    }
    // A frame opened above: this one goes on from `key` later.
    lua_rawseti(L_, _frameTable, KeySlot(k));
    lua_settop(L_, table - 1);
  }

  bool IsLeftOut(int key) {
    if (_remote && detail::IsPrivateKey(L_, key)) return true;
    if (lua_type(L_, key) == LUA_TUSERDATA) {
      if (Logs(1)) Line(1).Stream() << "cannot store table key with type LUA_TUSERDATA";
      return true;
    }
    return false;
  }

  bool WriteEntryValue(int value, LuaObject::Table::Entry* entry) {
    if (Logs(7)) {
      Line(7).Stream() << "converting table value " << Quoted(L_, value) << " ("
                       << detail::LuaTypeName(lua_type(L_, value)) << ")";
    }
    return WriteValue(value, entry->mutable_value());
  }

  // The value at `index` into `msg`. True when it is a table met for the
  // first time: its frame is open, and its entries follow.
  bool WriteValue(int index, LuaObject* msg) {
    lua::CheckStack(L_, 4);
    _indents.Push();
    if (lua_type(L_, index) == LUA_TTABLE && detail::IsUnsavedInstance(L_, index, _log)) {
      msg->set_type(LuaObject::NIL);
      _indents.Pop();
      return false;
    }
    detail::PushSavedVariables(L_, index, _log);
    const int v = lua_gettop(L_);
    const int type = lua_type(L_, v);
    bool opened = false;
    switch (type) {
      case LUA_TNIL:
        msg->set_type(LuaObject::NIL);
        if (Logs(7)) Line(7).Stream() << "lua LUA_TNIL -> nil";
        break;
      case LUA_TBOOLEAN: {
        const bool b = lua_toboolean(L_, v) != 0;
        msg->set_type(LuaObject::BOOLEAN);
        msg->set_boolean_value(b);
        if (Logs(7)) Line(7).Stream() << "lua LUA_TBOOLEAN -> " << (b ? 1 : 0);
        break;
      }
      case LUA_TNUMBER: {
        const double x = lua_tonumber(L_, v);
        msg->set_type(LuaObject::NUMBER);
        msg->set_number_value(x);
        if (Logs(7)) Line(7).Stream() << "lua LUA_TNUMBER -> " << x;
        break;
      }
      case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(L_, v, &length);
        msg->set_type(LuaObject::STRING);
        msg->set_string_value(text, length);
        if (Logs(7)) Line(7).Stream() << "lua LUA_TSTRING -> " << msg->string_value();
        break;
      }
      case LUA_TTABLE:
        msg->set_type(LuaObject::TABLE);
        opened = WriteTable(v, msg);
        break;
      case LUA_TFUNCTION:
        msg->set_type(LuaObject::FUNCTION);
        if (Logs(7)) Line(7).Stream() << "lua LUA_TFUNCTION -> nil";
        break;
      case LUA_TUSERDATA:
        msg->set_type(LuaObject::USERDATA);
        detail::WriteUserdata(L_, v, _convert._store, _convert._flags,
                              msg->mutable_userdata_value(), _log);
        if (Logs(7)) Line(7).Stream() << "lua LUA_TUSERDATA -> protobuf...";
        break;
      default:
        throw std::logic_error("unknown type " + std::to_string(type) + " in LuaToProtobuf");
    }
    lua_pop(L_, 1);
    // An open table keeps its step until its frame closes.
    if (!opened) _indents.Pop();
    return opened;
  }

  // A table met before is its index; a new one opens a frame.
  bool WriteTable(int table, LuaObject* msg) {
    lua_pushvalue(L_, table);
    lua_rawget(L_, _indexTable);
    if (lua_type(L_, -1) == LUA_TNUMBER) {
      const uint32_t index = static_cast<uint32_t>(lua_tonumber(L_, -1));
      lua_pop(L_, 1);
      msg->set_table_value(index);
      if (Logs(7)) Line(7).Stream() << "lua LUA_TTABLE -> (table index " << index << ")";
      return false;
    }
    lua_pop(L_, 1);
    // Entered before any entry, so a reference back from inside finds it.
    const uint32_t index = static_cast<uint32_t>(_top->tables_size());
    lua_pushvalue(L_, table);
    lua_pushnumber(L_, index);
    lua_rawset(L_, _indexTable);
    msg->set_table_value(index);
    if (Logs(7)) Line(7).Stream() << "saving lua LUA_TTABLE -> { (table index " << index << ")";
    _indents.Push();
    LuaObject::Table* tableMsg = _top->add_tables();
    const size_t k = _frames.size();
    _frames.push_back(Frame{index, tableMsg, nullptr});
    detail::PushEntrySource(L_, table, _remote);
    lua_rawseti(L_, _frameTable, TableSlot(k));
    return true;
  }

  void CloseFrame() {
    const size_t k = _frames.size() - 1;
    const uint32_t index = _frames[k].index;
    ClearSlot(TableSlot(k));
    ClearSlot(KeySlot(k));
    _frames.pop_back();
    _indents.Pop();
    if (Logs(7)) Line(7).Stream() << "}";
    if (Logs(7)) Line(7).Stream() << "lua LUA_TTABLE -> (table index " << index << ")";
    _indents.Pop();
  }

  void ClearSlot(int slot) {
    lua_pushnil(L_);
    lua_rawseti(L_, _frameTable, slot);
  }

  const Convert& _convert;
  lua_State* L_;
  bool _remote;
  LuaObject* _top;
  int _indexTable = 0;
  int _frameTable = 0;
  std::vector<Frame> _frames;
  Indents _indents;
  WalkLog _log;
};

void Convert::ToProtobuf(const luabind::object& value, Protocol::Value* cell) const {
  lua_State* L = InterpreterOf(_store);
  const StackTop stackTop(L);
  LuaObject* msg = cell->MutableExtension(LuaObject::extension);
  // A half-written message lacks required fields: nobody may send it. The
  // streamer's flush calls in no protected call of its own.
  try {
    lua::RunProtected(L, [&] { Saving(*this, L, msg).Run(value); });
  } catch (...) {
    cell->ClearExtension(LuaObject::extension);
    throw;
  }
}

// The restoring walk of one ToLua. Every saved table becomes one Lua table,
// made the first time an index refers to it and filled when its frame comes
// up, so every reference to an index yields the same table. The walk keeps
// its own frames rather than the C stack, yet writes its lines as a nested
// restore would: a table's block, then its value line, then the entry that
// holds it.
class Convert::Restoring {
 public:
  Restoring(const Convert& convert, lua_State* L, const LuaObject& top)
      : _convert(convert), L_(L), _top(top) {
    _column = (convert._flags & REMOTE) ? "convert [remote]" : "convert [store]";
  }

  // Leaves the value on the stack.
  void Run() {
    lua::CheckStack(L_, 5);
    lua_newtable(L_);
    _cache = lua_gettop(L_);
    lua_newtable(L_);
    _pending = lua_gettop(L_);
    if (!PushValue(_top)) return;
    while (!_frames.empty()) Step();
  }

 private:
  // Where a frame's current entry stands: its key to restore; its key
  // restored (a table just filled), its value to restore; both restored
  // and assigned (the value a table just filled), its line to write.
  enum class Phase { kKey, kValue, kSet };
  struct Frame {
    uint32_t index;
    int next = 0;
    bool opened = false;
    Phase phase = Phase::kKey;
  };

  log::Line Line(uint32_t level) {
    _indents.Apply();
    return log::Line(_column, level);
  }

  // The entries of the frame on top, until one names a table not made yet
  // (its frame comes first) or the table ends.
  void Step() {
    const size_t k = _frames.size() - 1;
    const uint32_t index = _frames[k].index;
    const LuaObject::Table& table = _top.tables(static_cast<int>(index));
    if (!_frames[k].opened) {
      _frames[k].opened = true;
      if (Logs(7)) Line(7).Stream() << "restoring protobuf TABLE -> {";
      _indents.Push();
    }
    lua::CheckStack(L_, 4);
    lua_rawgeti(L_, _cache, static_cast<int>(index) + 1);
    const int target = lua_gettop(L_);
    while (_frames.size() == k + 1 && _frames[k].next < table.entries_size()) {
      RestoreEntry(table.entries(_frames[k].next), k, target);
    }
    lua_settop(L_, target - 1);
    if (_frames.size() == k + 1) {
      _indents.Pop();
      if (Logs(7)) Line(7).Stream() << "}";
      Close(k);
    }
  }

  // The entry goes as far as it can; it stops where its key or value is a
  // table whose frame must come first, and goes on when that one closes.
  void RestoreEntry(const LuaObject::Table::Entry& entry, size_t k, int target) {
    Frame& frame = _frames[k];
    if (frame.phase == Phase::kSet) {
      Unstash(k, 1);
      Unstash(k, 2);
      LogSetting(target);
      Finish(k, target);
      return;
    }
    if (frame.phase == Phase::kKey) {
      if (PushValue(entry.key())) {
        Stash(k, 1);
        _frames[k].phase = Phase::kValue;
        lua_settop(L_, target);
        return;
      }
    } else {
      Unstash(k, 1);
    }
    const int keyType = lua_type(L_, -1);
    if (keyType == LUA_TUSERDATA || keyType == LUA_TNIL) {
      if (Logs(1)) {
        Line(1).Stream() << "ignoring table key with type " << detail::LuaTypeName(keyType);
      }
      Finish(k, target);
      return;
    }
    if (keyType == LUA_TNUMBER && std::isnan(lua_tonumber(L_, -1))) {
      if (Logs(1)) Line(1).Stream() << "ignoring table key NaN";
      Finish(k, target);
      return;
    }
    const bool nested = PushValue(entry.value());
    if (nested) {
      Stash(k, 1, target + 1);
      Stash(k, 2, target + 2);
    } else {
      LogSetting(target);
    }
    // A fresh table without a metatable, and a key that is neither nil nor
    // NaN: the plain assignment cannot fail. A table value is the same
    // table before and after it is filled.
    lua_rawset(L_, target);
    if (nested) {
      _frames[k].phase = Phase::kSet;
      lua_settop(L_, target);
      return;
    }
    Finish(k, target);
  }

  void LogSetting(int target) {
    if (!Logs(7)) return;
    Line(7).Stream() << "setting " << Quoted(L_, target + 1) << " = "
                     << detail::LuaToString(L_, target + 2);
  }

  void Finish(size_t k, int target) {
    ++_frames[k].next;
    _frames[k].phase = Phase::kKey;
    lua_settop(L_, target);
  }

  // An entry's key (1) or value (2) kept while the frames above it run.
  void Stash(size_t k, int which, int from = -1) {
    lua_pushvalue(L_, from);
    lua_rawseti(L_, _pending, static_cast<int>(2 * k) + which);
  }
  void Unstash(size_t k, int which) {
    const int slot = static_cast<int>(2 * k) + which;
    lua_rawgeti(L_, _pending, slot);
    lua_pushnil(L_);
    lua_rawseti(L_, _pending, slot);
  }

  // A filled table's value line, as its restore ends; then the entry that
  // holds it goes on.
  void Close(size_t k) {
    const uint32_t index = _frames[k].index;
    _frames.pop_back();
    if (Logs(7)) {
      lua_rawgeti(L_, _cache, static_cast<int>(index) + 1);
      Logged("protobuf TABLE -> ");
      lua_pop(L_, 1);
    }
    _indents.Pop();
  }

  // Pushes the value. True when it is a table not made yet: its frame is
  // on top, and its value line and its step of indentation wait for it.
  bool PushValue(const LuaObject& msg) {
    _indents.Push();
    switch (msg.type()) {
      case LuaObject::BOOLEAN:
        lua_pushboolean(L_, msg.boolean_value());
        Logged("protobuf BOOLEAN -> ");
        break;
      case LuaObject::NUMBER:
        lua_pushnumber(L_, msg.number_value());
        Logged("protobuf NUMBER -> ");
        break;
      case LuaObject::STRING:
        lua_pushlstring(L_, msg.string_value().data(), msg.string_value().size());
        Logged("protobuf STRING -> ");
        break;
      case LuaObject::TABLE:
        if (PushTable(msg)) return true;
        Logged("protobuf TABLE -> ");
        break;
      case LuaObject::USERDATA:
        PushUserdata(msg.userdata_value());
        Logged("protobuf USERDATA -> ");
        break;
      case LuaObject::NIL:
        lua_pushnil(L_);
        if (Logs(7)) Line(7).Stream() << "protobuf NIL -> nil";
        break;
      case LuaObject::FUNCTION:
        lua_pushnil(L_);
        if (Logs(7)) Line(7).Stream() << "protobuf FUNCTION -> nil";
        break;
      default:
        throw std::logic_error("unknown type " + std::to_string(static_cast<int>(msg.type())) +
                               " in LoadLuaValue");
    }
    _indents.Pop();
    return false;
  }

  void Logged(const char* prefix) {
    if (Logs(7)) Line(7).Stream() << prefix << detail::LuaToString(L_, -1);
  }

  // True when the table is new: its frame is pushed.
  bool PushTable(const LuaObject& msg) {
    // A save file or a peer may name any index.
    const uint64_t index = msg.table_value();
    const int count = _top.tables_size();
    if (!msg.has_table_value() || index >= static_cast<uint64_t>(count)) {
      throw std::logic_error("table index " +
                             (msg.has_table_value() ? std::to_string(index) : "(none)") +
                             " out of range of " + std::to_string(count) + " tables");
    }
    const int slot = static_cast<int>(index) + 1;
    lua_rawgeti(L_, _cache, slot);
    if (!lua_isnil(L_, -1)) return false;
    lua_pop(L_, 1);
    lua_newtable(L_);
    lua_pushvalue(L_, -1);
    lua_rawseti(L_, _cache, slot);
    _frames.push_back(Frame{static_cast<uint32_t>(index)});
    return true;
  }

  void PushUserdata(const Protocol::Value& cell) {
    if (cell.type_id() == 0) {
      if (Logs(3)) Line(3).Stream() << "protobuf type_id is 0!  returning nil";
      lua_pushnil(L_);
      return;
    }
    lua_pushnil(L_);
    luabind::object value(luabind::from_stack(L_, -1));
    lua_pop(L_, 1);
    const typeinfo::Dispatcher dispatcher(_convert._store, _convert._flags);
    if (!dispatcher.LoadValue(cell.type_id(), cell, value)) {
      value.push(L_);
      const std::string className = detail::ClassName(L_, -1);
      lua_pop(L_, 1);
      throw std::logic_error("unknown conversion from object type " + className + " to protobuf");
    }
    value.push(L_);
  }

  const Convert& _convert;
  lua_State* L_;
  const LuaObject& _top;
  const char* _column;
  int _cache = 0;
  int _pending = 0;
  std::vector<Frame> _frames;
  Indents _indents;
};

void Convert::ToLua(const Protocol::Value& cell, luabind::object& value) const {
  lua_State* L = InterpreterOf(_store);
  const StackTop stackTop(L);
  // The receiver applies updates in no protected call of its own.
  lua::RunProtected(L, [&] {
    Restoring(*this, L, cell.GetExtension(LuaObject::extension)).Run();
    value = luabind::object(luabind::from_stack(L, -1));
  });
}

}  // namespace veldrin::marshall
