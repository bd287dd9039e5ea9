#include "lib/marshall/storable.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "dm/store.h"
#include "lib/lua/lua_reads.h"
#include "lib/marshall/convert.h"
#include "lib/marshall/detail/walk_steps.h"
#include "protocols/store.pb.h"

namespace veldrin::marshall {

namespace {

// The modes a value is met in: a save writes every entry, a client update
// leaves private keys out and reads a table's "__fields".
enum Modes : uint8_t { kStore = 1, kRemote = 2, kBoth = kStore | kRemote };

int FlagsOf(uint8_t mode) { return mode == kRemote ? Convert::REMOTE : 0; }

// Meets every value that a save and a client update of the value would
// write, each table once for each mode it is met in, and throws what
// either walk would throw; writes nothing and says nothing. A table whose
// entries both modes walk is walked once for both. Its entries wait in a
// list until the table is walked, so no hook of theirs runs in the middle
// of the table's traversal.
class StoreCheck {
 public:
  StoreCheck(const dm::Store& store, lua_State* L) : _store(store), L_(L) {}

  // The kind of the value met last, for a check that failed.
  const char* MetKind() const { return detail::KindName(L_, _met); }

  void Run(const luabind::object& value) {
    lua::CheckStack(L_, 4);
    value.push(L_);
    const int given = lua_gettop(L_);
    lua_newtable(L_);
    _walked = lua_gettop(L_);
    lua_newtable(L_);
    _waiting = lua_gettop(L_);
    Meet(given, kBoth);
    while (!_waitingModes.empty()) {
      const uint8_t modes = _waitingModes.back();
      lua_rawgeti(L_, _waiting, static_cast<int>(_waitingModes.size()));
      _waitingModes.pop_back();
      Meet(lua_gettop(L_), modes);
      lua_pop(L_, 1);
    }
  }

 private:
  void Meet(int index, uint8_t modes) {
    lua::CheckStack(L_, 4);
    _met = lua_type(L_, index);
    if (_met == LUA_TTABLE && detail::IsUnsavedInstance(L_, index, _log)) return;
    detail::PushSavedVariables(L_, index, _log);
    const int v = lua_gettop(L_);
    _met = lua_type(L_, v);
    switch (_met) {
      case LUA_TNIL:
      case LUA_TBOOLEAN:
      case LUA_TNUMBER:
      case LUA_TSTRING:
      case LUA_TFUNCTION:
        break;
      case LUA_TTABLE:
        MeetTable(v, modes);
        break;
      case LUA_TUSERDATA:
        for (const uint8_t mode : {kStore, kRemote}) {
          if (!(modes & mode)) continue;
          Protocol::Value scratch;
          detail::WriteUserdata(L_, v, _store, FlagsOf(mode), &scratch, _log);
        }
        break;
      default:
        throw std::logic_error("unknown type " + std::to_string(_met) + " in LuaToProtobuf");
    }
    lua_pop(L_, 1);
  }

  void MeetTable(int table, uint8_t modes) {
    lua_pushvalue(L_, table);
    lua_rawget(L_, _walked);
    const auto walked = static_cast<uint8_t>(lua_tonumber(L_, -1));
    lua_pop(L_, 1);
    modes &= static_cast<uint8_t>(~walked);
    if (!modes) return;
    lua_pushvalue(L_, table);
    lua_pushnumber(L_, walked | modes);
    lua_rawset(L_, _walked);
    if (modes & kRemote) {
      detail::PushEntrySource(L_, table, true);
      if (!lua_rawequal(L_, -1, table)) {
        WaitForEntries(lua_gettop(L_), kRemote);
        modes &= static_cast<uint8_t>(~kRemote);
      }
      lua_pop(L_, 1);
    }
    if (modes) WaitForEntries(table, modes);
  }

  void WaitForEntries(int table, uint8_t modes) {
    lua::CheckStack(L_, 3);
    lua_pushnil(L_);
    while (lua_next(L_, table) != 0) {
      const int key = lua_gettop(L_) - 1;
      uint8_t entryModes = modes;
      if (detail::IsPrivateKey(L_, key)) entryModes &= static_cast<uint8_t>(~kRemote);
      if (entryModes && lua_type(L_, key) != LUA_TUSERDATA) {
        Wait(key, entryModes);
        Wait(key + 1, entryModes);
      }
      lua_pop(L_, 1);
    }
  }

  void Wait(int index, uint8_t modes) {
    lua_pushvalue(L_, index);
    _waitingModes.push_back(modes);
    lua_rawseti(L_, _waiting, static_cast<int>(_waitingModes.size()));
  }

  const dm::Store& _store;
  lua_State* L_;
  detail::WalkLog _log = detail::WalkLog::Silent();
  // Table -> the modes it was walked in.
  int _walked = 0;
  // The values still to meet, in a Lua list beside their modes.
  int _waiting = 0;
  std::vector<uint8_t> _waitingModes;
  int _met = LUA_TNONE;
};

}  // namespace

void RequireStorable(const dm::Store& store, const luabind::object& value, const char* where) {
  lua_State* L = store.GetInterpreter();
  if (!L) return;
  StoreCheck check(store, L);
  try {
    lua::RunProtected(L, [&] { check.Run(value); });
  } catch (const std::exception& error) {
    throw std::invalid_argument(std::string("cannot store a ") + check.MetKind() + " in " + where +
                                ": " + error.what());
  }
}

}  // namespace veldrin::marshall
