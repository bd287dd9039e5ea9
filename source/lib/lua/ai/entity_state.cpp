/*
 * Keeps a copyable picture of one entity for planning: where it is, what it carries, what its
 * storage holds and two reservation tables. Location and carrying are read from the world until a
 * setter raises the matching flag, after which the stored value answers. Storage fills itself from
 * its Lua controller on first use, and its queries and changes go through Load first. CopyFrom
 * takes over values, flags and loaded contents but gives the target tables of its own, so adding
 * an entry in one state leaves the other as it was.
 */
#include "lib/lua/ai/entity_state.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "csg/point.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/data_store.h"
#include "om/components/mob.h"
#include "om/entity.h"

namespace veldrin::lua::ai {
namespace {

bool IsTable(const luabind::object& value) {
  return value.is_valid() && luabind::type(value) == LUA_TTABLE;
}

// Calls object:name() with the object as the only argument and answers the one result. The stack
// ends as high as it began.
luabind::object CallMethod(lua_State* L, const luabind::object& object, const char* name) {
  PushValue(L, object);
  lua_getfield(L, -1, name);
  lua_insert(L, -2);
  ProtectedCall(L, 1, 1);
  luabind::object result(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  return result;
}

// Pushes a new table with the raw pairs of the table at the absolute
// `index`; with `innerTables`, a value that is a table gets a copy of its
// own (one level deeper only). Keys go in in `next` order, as a plain Lua
// copy puts them, so the copy is walked in the same order. Answers the
// number of pairs.
int32_t PushTableCopy(lua_State* L, int index, bool innerTables) {
  lua_newtable(L);
  lua_pushnil(L);
  int32_t pairs = 0;
  while (lua_next(L, index) != 0) {
    // The store below uses up a key while lua_next needs one left for its next step, so the key is
    // doubled: copy, key, value, key.
    lua_pushvalue(L, -2);
    if (innerTables && lua_type(L, -2) == LUA_TTABLE) {
      // The value sits one below the top, hence lua_gettop(L) - 1. The inner copy then lands on
      // top (copy, key, value, key, inner), which puts the outer copy at -5 for the store.
      PushTableCopy(L, lua_gettop(L) - 1, false);
      lua_rawset(L, -5);
      lua_pop(L, 1);
    } else {
      // Reordered to copy, key, key, value: the store takes the upper pair and the lower key stays
      // for lua_next.
      lua_insert(L, -2);
      lua_rawset(L, -4);
    }
    ++pairs;
  }
  return pairs;
}

// `target` becomes a copy of `source` when that is a table, else empty.
// Stack work only, and one registry reference for the result: a copy runs
// for every unit that thinks.
void AssignCopy(lua_State* L, luabind::object& target, const luabind::object& source,
                bool innerTables) {
  // Stays an invalid object when the source is no table. The target then ends unset rather than
  // holding an empty table, a difference that IsLoaded and the reservation getters go by.
  luabind::object copy;
  if (source.is_valid()) {
    source.push(L);
    if (lua_type(L, -1) == LUA_TTABLE) {
      PushTableCopy(L, lua_gettop(L), innerTables);
      luabind::object(luabind::from_stack(L, -1)).swap(copy);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  // The old value goes with `copy`.
  target.swap(copy);
}

int32_t ToCapacity(const luabind::object& value) {
  if (!value.is_valid() || luabind::type(value) != LUA_TNUMBER) {
    throw std::runtime_error("get_capacity() did not return a number");
  }
  const double number = luabind::object_cast<double>(value);
  // Any int32 converts, a negative one reading as full; beyond them the
  // conversion would be undefined.
  constexpr double kBelow = static_cast<double>(std::numeric_limits<int32_t>::min()) - 1.0;
  // The negated form also refuses NaN, for which both comparisons are false. At the low end
  // -2147483648.5 passes and is cut to -2147483648.
  if (!(number > kBelow && number < static_cast<double>(std::numeric_limits<int32_t>::max()))) {
    throw std::runtime_error("get_capacity() returned a number out of range");
  }
  return static_cast<int32_t>(number);
}

// Diagnostic text: a failing script shows in the text, it stops nothing.
template <typename Read>
std::string Describe(Read read) {
  try {
    return read();
  } catch (const std::exception& error) {
    return std::string("<error: ") + error.what() + ">";
  }
}

std::string PointerText(const void* pointer) {
  ClassicStream out;
  out << pointer;
  return out.str();
}

}  // namespace

luabind::object CopyTable(lua_State* L, const luabind::object& table, int32_t* count) {
  // Zeroed at once and set again only when the copy is done, so a caller reads 0 if an exception
  // leaves in between.
  if (count) *count = 0;
  int32_t pairs = 0;
  if (IsTable(table)) {
    table.push(L);
    pairs = PushTableCopy(L, lua_gettop(L), false);
    // Takes the source from beneath its copy.
    lua_remove(L, -2);
  } else {
    lua_newtable(L);
  }
  luabind::object copy(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  if (count) *count = pairs;
  return copy;
}

// The items table doubles as the loaded flag, so an empty table means loaded and an unset one
// means not yet.
bool EntityState::Storage::IsLoaded() const { return IsTable(items_); }

void EntityState::Storage::Load(lua_State* L) {
  if (IsLoaded()) return;
  if (const std::shared_ptr<om::Entity> entity = entity_.lock()) {
    if (const std::shared_ptr<om::DataStore> component =
            entity->GetLuaComponent("brindlemoor:storage")) {
      const luabind::object controller = component->GetController();
      items_ = CopyTable(L, CallMethod(L, controller, "get_items"), &numItems_);
      capacity_ = ToCapacity(CallMethod(L, controller, "get_capacity"));
    }
  }
  // Without an entity or a storage component an empty table marks the load as done, so the world
  // is not asked again. Count and capacity are both 0 then, and IsFull answers true because 0 >=
  // 0.
  if (!IsLoaded()) items_ = luabind::newtable(L);
}

bool EntityState::Storage::IsFull(lua_State* L) {
  Load(L);
  // AddItem does not stop at the capacity, so the count may lie above it; hence >= and not ==.
  return numItems_ >= capacity_;
}

// Hands out the state's own table, not a copy. AddItem and RemoveItem keep the count in step with
// it; an entry written to the table directly is not counted.
luabind::object EntityState::Storage::GetItems(lua_State* L) {
  Load(L);
  return items_;
}

void EntityState::Storage::AddItem(lua_State* L, const std::weak_ptr<om::Entity>& item) {
  Load(L);
  const std::shared_ptr<om::Entity> entity = item.lock();
  if (!entity) return;
  const uint32_t id = entity->GetObjectId();
  // One entry per object id: adding an item that is already there changes nothing and is not
  // counted twice.
  if (luabind::type(items_[id]) != LUA_TNIL) return;
  items_[id] = luabind::object(L, item);
  ++numItems_;
}

void EntityState::Storage::RemoveItem(lua_State* L, int id) {
  Load(L);
  if (luabind::type(items_[id]) == LUA_TNIL) return;
  // Storing nil removes the key, and the test above keeps the count from falling for an id that
  // was not there.
  items_[id] = luabind::nil;
  --numItems_;
}

// An unloaded source leaves this storage unloaded too, to be filled from the world on its own
// first use. The table is copied, the items in it are shared.
void EntityState::Storage::CopyFrom(lua_State* L, const Storage& other) {
  entity_ = other.entity_;
  capacity_ = other.capacity_;
  numItems_ = other.numItems_;
  AssignCopy(L, items_, other.items_, false);
}

std::string EntityState::Storage::ToString() const {
  std::string text = "storage:(";
  // Printing does not load: a storage not looked at yet reads "unused", and one with 2 items of 8
  // starts "storage:(2/8".
  if (IsLoaded()) {
    text += std::to_string(numItems_) + "/" + std::to_string(capacity_);
    for (luabind::iterator it(items_), end; it != end; ++it) {
      text += " " + LuaValueToString(*it);
    }
  } else {
    text += "unused";
  }
  return text + ")";
}

// Members are initialised in the order of their declaration: storage_ copies the pointer before
// entity_ moves it away. With entity_ declared first, the storage would get an empty one.
EntityState::EntityState(std::weak_ptr<om::Entity> entity)
    : storage_(entity), entity_(std::move(entity)) {}

luabind::object EntityState::GetLocation(lua_State* L) const {
  // The flag decides and not the value, so a location written as nil still hides the real one.
  if (locationChanged_) return location_;
  const std::shared_ptr<om::Entity> entity = entity_.lock();
  if (!entity) return luabind::object();
  const std::shared_ptr<om::Mob> mob = entity->GetComponent<om::Mob>();
  if (!mob) return luabind::object();
  std::weak_ptr<om::Entity> root;
  const csg::Point3 location = mob->GetWorldLocation(root);
  // No live root came back, so the point is dropped and the caller gets an invalid object, as for
  // a gone entity or one without a mob.
  if (root.expired()) return luabind::object();
  // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
  const csg::Point3 rounded(std::round(location.x), std::round(location.y), std::round(location.z));
  return luabind::object(L, rounded);
}

void EntityState::SetLocation(lua_State*, const luabind::object& value) {
  location_ = value;
  locationChanged_ = true;
}

luabind::object EntityState::GetCarrying(lua_State* L) const {
  if (carryingChanged_) return carrying_;
  // Checked: this also runs for a text form on a thread with no protected
  // call, where indexing a nil would end the process.
  if (!PushGameEntitiesField(L, "get_carrying")) {
    throw std::runtime_error("veldrin.entities.get_carrying is not a function");
  }
  if (!lua_isfunction(L, -1)) {
    // The field was pushed although it is no function, so it is popped before the throw to keep
    // the stack level.
    lua_pop(L, 1);
    throw std::runtime_error("veldrin.entities.get_carrying is not a function");
  }
  luabind::object(L, entity_).push(L);
  ProtectedCall(L, 1, 1);
  luabind::object result(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  return result;
}

void EntityState::SetCarrying(lua_State*, const luabind::object& value) {
  carrying_ = value;
  carryingChanged_ = true;
}

luabind::object EntityState::GetSelfReserved(lua_State* L) {
  // Made on first use, so a state that reserves nothing has no table to copy. Callers get the
  // state's own table and may write to it.
  if (!IsTable(selfReserved_)) selfReserved_ = luabind::newtable(L);
  return selfReserved_;
}

luabind::object EntityState::GetSelfRegionReserved(lua_State* L) {
  if (!IsTable(selfRegionReserved_)) selfRegionReserved_ = luabind::newtable(L);
  return selfRegionReserved_;
}

void EntityState::CopyFrom(lua_State* L, const EntityState& other) {
  if (&other == this) return;
  entity_ = other.entity_;
  location_ = other.location_;
  carrying_ = other.carrying_;
  // The flags come over with the values: an override stays one, and a value not written in the
  // source still reads from the world in the copy.
  locationChanged_ = other.locationChanged_;
  carryingChanged_ = other.carryingChanged_;
  storage_.CopyFrom(L, other.storage_);
  AssignCopy(L, selfReserved_, other.selfReserved_, false);
  // Two levels are the state's own; values that are no table are shared.
  AssignCopy(L, selfRegionReserved_, other.selfRegionReserved_, true);
}

std::string EntityState::ToString(const EntityState* state, lua_State* L) {
  std::string text = "ptr:(" + PointerText(state) + ")";
  if (!state) return text;
  text += " " + state->storage_.ToString();
  // A star after the value marks one written in this state; without it the text shows what the
  // world answers now.
  text += " location:(" + Describe([&] { return LuaValueToString(state->GetLocation(L)); }) +
          (state->locationChanged_ ? "*" : "") + ")";
  text += " carrying:(" + Describe([&] { return LuaValueToString(state->GetCarrying(L)); }) +
          (state->carryingChanged_ ? "*" : "") + ")";
  text += " selfReserved:(";
  if (IsTable(state->selfReserved_)) {
    for (luabind::iterator it(state->selfReserved_), end; it != end; ++it) {
      text += " " + LuaValueToString(*it);
    }
  } else {
    text += "unused";
  }
  text += ") selfRegionReserved:(";
  if (IsTable(state->selfRegionReserved_)) {
    for (luabind::iterator it(state->selfRegionReserved_), end; it != end; ++it) {
      text += " " + LuaValueToString(*it) + "(";
      if (IsTable(*it)) {
        for (luabind::iterator inner(*it); inner != end; ++inner) {
          text += " " + LuaValueToString(*inner);
        }
      }
      text += " )";
    }
  } else {
    text += "unused";
  }
  return text + ")";
}

std::ostream& operator<<(std::ostream& out, const EntityState& state) {
  const std::shared_ptr<om::Entity> entity = state.GetEntity().lock();
  if (!entity) return out << "[EntityState for invalid entity]";
  lua_State* L = nullptr;
  // A lookup that throws leaves L null, and the fallback text is printed instead of an exception
  // leaving a log line.
  try {
    L = ScriptHost::GetScriptHostForObject(*entity)->GetCallbackThread();
  } catch (const std::exception&) {
  }
  if (!L) return out << "[EntityState for invalid script host]";
  return out << "[EntityState " << EntityState::ToString(&state, L) << "]";
}

std::ostream& operator<<(std::ostream& out, const EntityState::Storage&) {
  return out << "[EntityStateStorage]";
}

}  // namespace veldrin::lua::ai
