// Entity states: values that read through to the world until written, the
// storage loaded once, copies and text forms, from Lua and native code.
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "dm/store.h"
#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/tests/ai_fixture.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"

namespace veldrin::lua::ai {
namespace {

// Checks entity states from two sides: Lua chunks assert on them, and native calls then inspect
// what the chunks left in globals. A chunk that runs cleanly gives an empty text from Run and a
// failing one gives its error, so most checks compare that text. The walker has no storage
// component while the crate has one, which separates an empty storage from a loaded one. Values
// read through to the world until they are written, and the storage stays unloaded until something
// asks for its contents. Copies are checked for which tables are new and which values are shared.
class EntityStateTest : public testing::AiTest {
 protected:
  // The base goes first because Make and Run work on what it sets up. The short global EntityState
  // lasts for the whole test, so every later chunk can use it.
  void SetUp() override {
    AiTest::SetUp();
    walker_ = Make("walker", "walker");
    rock_ = Make("rock", "rock");
    crate_ = Make("crate", "crate");
    ASSERT_EQ(Run("EntityState = _veldrin.ai.EntityState"), "");
  }
  // The entities are released before the base is torn down, so no pointer held here outlives it.
  void TearDown() override {
    walker_.reset();
    rock_.reset();
    crate_.reset();
    AiTest::TearDown();
  }

  // These pointers keep the entities alive; a state only holds a weak one. That is why TextForms
  // can make a state's entity invalid just by resetting rock_.
  std::shared_ptr<::veldrin::om::Entity> walker_;
  std::shared_ptr<::veldrin::om::Entity> rock_;
  std::shared_ptr<::veldrin::om::Entity> crate_;
};

// Capacity reads as 0 here, so the storage is full even with no items, yet add_item still accepts
// one. Items are keyed by entity id: adding the rock twice leaves one entry, and removing an
// unknown id does nothing.
TEST_F(EntityStateTest, StorageWithoutAComponentIsEmptyAndFull) {
  EXPECT_EQ(Run(R"(
    local s = EntityState(walker)
    local storage = s.storage
    assert(storage.full == true)
    assert(next(storage.items) == nil)
    storage:add_item(rock)
    storage:add_item(rock)
    local count = 0
    for id, item in pairs(storage.items) do count = count + 1 assert(item == rock) end
    assert(count == 1)
    assert(storage.full == true)
    storage:remove_item(12345)
    storage:remove_item(rock:get_id())
    assert(next(storage.items) == nil)
    -- The same storage every time, not a copy.
    assert(s.storage.items == storage.items)
  )"),
            "");
}

TEST_F(EntityStateTest, StorageLoadsFromItsComponentOnce) {
  ASSERT_EQ(Run(R"(
    local component = crate:get_component('brindlemoor:storage')
    component._sv.items = {[7] = 'a', [8] = 'b'}
    component._sv.capacity = 3
    s = EntityState(crate)
  )"),
            "");
  // The state is a Lua global so that native code looks at the same object the next chunk uses.
  const luabind::object state = Global("s");
  auto native = luabind::object_cast<std::shared_ptr<EntityState>>(state);
  // Neither constructing the state nor fetching its storage loads it; the first read of full or
  // items does.
  EXPECT_FALSE(native->GetStorage(L).IsLoaded());
  // Two items against a capacity of 3 is not full. Lowering the component's capacity to 1 would
  // make it full if it were read again, so the second assert proves that the loaded numbers are
  // kept.
  EXPECT_EQ(Run(R"(
    assert(s.storage.full == false)
    assert(s.storage.items[7] == 'a')
    crate:get_component('brindlemoor:storage')._sv.capacity = 1
    assert(s.storage.full == false)
  )"),
            "");
  EXPECT_EQ(native->GetStorage(L).GetItemCount(), 2);
  EXPECT_EQ(native->GetStorage(L).GetCapacity(), 3);
  // A capacity that is no number fails like a script error.
  EXPECT_NE(Run(R"(
    crate:get_component('brindlemoor:storage')._sv.capacity = '2'
    local t = EntityState(crate).storage.full)"),
            "");
}

// Each case stores one item, so full means 1 >= capacity after conversion. A fraction is cut off:
// 2.75 becomes 2, and 1 item is not full. The lowest int32_t is accepted, while 2147483647 and
// -3e9 are refused as out of range.
TEST_F(EntityStateTest, ACapacityConvertsToAnIntegerAndANegativeOneReadsFull) {
  struct Case {
    const char* answer;
    int32_t capacity;
    bool full;
    const char* error;  // "" when it loads
  };
  const Case cases[] = {
      {"-1", -1, true, ""},
      {"0", 0, true, ""},
      {"2.75", 2, false, ""},
      {"-2147483648", std::numeric_limits<int32_t>::min(), true, ""},
      {"2147483647", 0, false, "get_capacity() returned a number out of range"},
      {"-3e9", 0, false, "get_capacity() returned a number out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const std::string error = Run(std::string(R"(
      local component = crate:get_component('brindlemoor:storage')
      component._sv.items = {[7] = 'a'}
      component._sv.capacity = )") +
                                  c.answer + R"(
      s = EntityState(crate)
      full = s.storage.full)");
    // A refused case ends here, because its chunk failed before assigning full, which would still
    // hold the previous case's answer.
    if (*c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    ASSERT_EQ(error, "");
    const auto native = luabind::object_cast<std::shared_ptr<EntityState>>(Global("s"));
    EXPECT_EQ(native->GetStorage(L).GetCapacity(), c.capacity);
    EXPECT_EQ(luabind::object_cast<bool>(Global("full")), c.full);
  }
}

// The counter carrying_reads shows where a value comes from: two reads before the write ask the
// world twice, and reads after it ask no more. Writing nil counts as a write, so it hides the
// world's 'log' and sets the changed flag.
TEST_F(EntityStateTest, WrittenValuesOverrideTheWorld) {
  EXPECT_EQ(Run(R"(
    carried = 'log'
    local s = EntityState(walker)
    assert(s.carrying == 'log' and s.carrying == 'log' and carrying_reads == 2)
    assert(not s.carrying_changed and not s.location_changed)
    -- A walker that stands in no world has no location.
    assert(s.location == nil)
    s.carrying = nil
    assert(s.carrying == nil and s.carrying_changed and carrying_reads == 2)
    s.location = 'here'
    assert(s.location == 'here' and s.location_changed)
    s.location = nil
    assert(s.location == nil and s.location_changed)
  )"),
            "");
  // The changed flags and the reservation tables cannot be assigned from Lua; only the contents of
  // the tables can be altered.
  EXPECT_NE(Run("local s = EntityState(walker) s.carrying_changed = true"), "");
  EXPECT_NE(Run("local s = EntityState(walker) s.self_reserved = {}"), "");
}

// Reservation and item tables are copied one level deep, and region tables two: room is a new
// table, but room.a is the source's own. The copy starts on the rock and takes over everything,
// and its text 1/0 means one item with capacity 0.
TEST_F(EntityStateTest, CopiesOwnTheirTablesAndShareTheirValues) {
  EXPECT_EQ(Run(R"(
    local source = EntityState(walker)
    local where = {x = 1}
    source.location = where
    source.self_reserved.door = 1
    source.self_region_reserved.room = {a = {}}
    source.storage:add_item(rock)
    local copy = EntityState(rock)
    copy:copy_from(source)
    assert(copy.location == where and copy.location_changed)
    assert(not copy.carrying_changed)
    copy.self_reserved.window = 2
    assert(source.self_reserved.window == nil and copy.self_reserved.door == 1)
    copy.self_region_reserved.room.b = 1
    assert(source.self_region_reserved.room.b == nil)
    assert(copy.self_region_reserved.room.a == source.self_region_reserved.room.a)
    assert(copy.storage.items[rock:get_id()] == rock and copy.storage.items ~= source.storage.items)
    assert(tostring(copy):find('storage:%(1/0'))
  )"),
            "");
  // A copy of a state that never loaded its storage loads from the world.
  auto source = std::make_shared<EntityState>(crate_);
  auto copy = std::make_shared<EntityState>(walker_);
  // Loading the copy first matters: CopyFrom must also undo a load that the copy already had.
  copy->GetStorage(L).Load(L);
  copy->CopyFrom(L, *source);
  EXPECT_FALSE(copy->GetStorage(L).IsLoaded());
  EXPECT_EQ(copy->GetEntity().lock(), crate_);
  // This loads from the crate, which is not full. The walker's storage has no component and would
  // read full, so the answer also shows which entity was asked.
  EXPECT_FALSE(copy->GetStorage(L).IsFull(L));
  // A region entry that is no table is shared, not walked.
  EXPECT_EQ(Run(R"(
    local source = EntityState(walker)
    source.self_region_reserved.odd = 5
    local copy = EntityState(walker)
    copy:copy_from(source)
    assert(copy.self_region_reserved.odd == 5))"),
            "");
}

// Every table of the copy is new, walks in the order a plain Lua copy by
// pairs walks, and leaves the tables that the copy had before as they were.
TEST_F(EntityStateTest, CopiedTablesAreNewAndWalkAsAPlainCopyWalks) {
  // The walk order of a Lua table depends on how it was filled, so fill mixes integers with a gap
  // at 3 to 6, a far index, a fraction, a negative, a boolean and strings. The keys are compared
  // as one joined text, so the right keys in another order still fail. The tables in held were
  // taken before the copy and must keep their mark, which shows that copying replaces tables and
  // does not clear them in place.
  EXPECT_EQ(Run(R"(
    local function keys(t)
      local out = {}
      for k in pairs(t) do out[#out + 1] = tostring(k) end
      return table.concat(out, ' ')
    end
    local function plain(t)
      local c = {}
      for k, v in pairs(t) do c[k] = v end
      return c
    end
    local deep = {}
    local function fill(t, salt)
      for i = 1, 9 do t[i] = i end
      for i = 3, 6 do t[i] = nil end
      t[17], t[2.5], t[-1], t[true] = 17, 2.5, -1, true
      for i = 1, 7 do t[salt .. i] = i end
      t.deep = deep
      return t
    end
    local source = EntityState(walker)
    fill(source.self_reserved, 'r')
    fill(source.storage.items, 's')
    local regions = fill(source.self_region_reserved, 'g')
    regions.room, regions[40], regions.hall = fill({}, 'a'), fill({}, 'b'), {}

    local copy = EntityState(rock)
    local held = {copy.self_reserved, copy.self_region_reserved, copy.storage.items}
    for _, t in ipairs(held) do t.mine = 1 end
    copy.self_region_reserved.inner = {1}
    copy:copy_from(source)
    for _, t in ipairs(held) do assert(t.mine == 1) end
    assert(held[2].inner[1] == 1)

    for _, pair in ipairs({{copy.self_reserved, source.self_reserved},
                           {copy.storage.items, source.storage.items},
                           {copy.self_region_reserved, regions}}) do
      local copied, original = pair[1], pair[2]
      assert(copied ~= original)
      assert(keys(copied) == keys(plain(original)), keys(copied) .. ' / ' .. keys(plain(original)))
    end
    for k, v in pairs(regions) do
      local copied = copy.self_region_reserved[k]
      if type(v) ~= 'table' then
        assert(copied == v)
      else
        assert(copied ~= v and keys(copied) == keys(plain(v)), tostring(k))
        for ik, iv in pairs(v) do assert(copied[ik] == iv) end
      end
    end
    for k, v in pairs(source.self_reserved) do assert(copy.self_reserved[k] == v) end
    for k, v in pairs(source.storage.items) do assert(copy.storage.items[k] == v) end
    assert(copy.self_region_reserved.room.deep == deep)

    -- A source that never made its tables empties the copy's again.
    copy:copy_from(EntityState(walker))
    assert(next(copy.self_reserved) == nil and next(copy.self_region_reserved) == nil)
  )"),
            "");
}

// Copied over and over, a state keeps only its last tables alive.
TEST_F(EntityStateTest, RepeatedCopiesKeepOnlyTheLastTables) {
  auto source = std::make_shared<EntityState>(walker_);
  luabind::object regions = source->GetSelfRegionReserved(L);
  for (int i = 1; i <= 50; ++i) {
    source->GetSelfReserved(L)[i] = i;
    source->GetStorage(L).GetItems(L)[i] = i;
    regions[i] = luabind::newtable(L);
    regions[i][1] = i;
  }
  auto copy = std::make_shared<EntityState>(walker_);
  // One copy is made before measuring, so the baseline already includes one set of copied tables
  // and only growth is counted.
  copy->CopyFrom(L, *source);
  lua_gc(L, LUA_GCCOLLECT, 0);
  // The count is in kilobytes. If each of the 2000 copies kept its 8 KB, growth would be about
  // 16000, far over the limit of 64.
  const int before = lua_gc(L, LUA_GCCOUNT, 0);
  for (int i = 0; i < 2000; ++i) copy->CopyFrom(L, *source);
  lua_gc(L, LUA_GCCOLLECT, 0);
  // One copy's tables are about 8 KB; a reference kept per copy would hold
  // megabytes.
  EXPECT_LT(lua_gc(L, LUA_GCCOUNT, 0) - before, 64);
  // The last copy must survive the collection with its inner tables intact.
  EXPECT_EQ(luabind::object_cast<int>(copy->GetSelfRegionReserved(L)[50][1]), 50);
}

TEST_F(EntityStateTest, TextForms) {
  // A null state gives a text, not a crash, so it can be printed without a check.
  EXPECT_EQ(EntityState::ToString(nullptr, L), "ptr:(0)");
  auto state = std::make_shared<EntityState>(walker_);
  ASSERT_EQ(Run("carried = 'log'"), "");
  const std::string text = EntityState::ToString(state.get(), L);
  EXPECT_NE(text.find(" storage:(unused) location:(*invalid luabind object*) carrying:(log) "
                      "selfReserved:(unused) selfRegionReserved:(unused)"),
            std::string::npos)
      << text;
  // A Lua nil is pushed to get an object that holds nil, which differs from an empty luabind
  // object. The object keeps its own reference, so the stack slot can be popped after the write.
  lua_pushnil(L);
  state->SetCarrying(L, luabind::object(luabind::from_stack(L, -1)));
  lua_pop(L, 1);
  state->GetSelfReserved(L)["a"] = "door";
  luabind::object inner = luabind::newtable(L);
  inner[1] = "x";
  state->GetSelfRegionReserved(L)["r"] = inner;
  // The star marks a carried value that was written, where the read-through log above had none.
  // Tables print their values without keys, so door appears and its key a does not.
  const std::string written = EntityState::ToString(state.get(), L);
  EXPECT_NE(written.find("carrying:(nil*) selfReserved:( door) selfRegionReserved:( table: "),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("( x ))"), std::string::npos) << written;
  // The text form never loads the storage, and a failing script shows.
  EXPECT_FALSE(state->GetStorage(L).IsLoaded());
  ASSERT_EQ(Run("veldrin.entities.get_carrying = function() error('no hands') end"), "");
  // A fresh state is needed: the earlier one has its carrying written and would never call the
  // failing function.
  EXPECT_NE(EntityState::ToString(std::make_shared<EntityState>(walker_).get(), L)
                .find("carrying:(<error: "),
            std::string::npos);
  EXPECT_EQ(Run(R"(
    kept = EntityState(rock)
    assert(tostring(kept):find('^%[EntityState ptr:%('))
    assert(tostring(kept.storage) == '[EntityStateStorage]'))"),
            "");
  // Dropping the last strong pointer is enough, since the kept Lua state does not hold its entity
  // alive.
  rock_.reset();
  EXPECT_EQ(Run("assert(tostring(kept) == '[EntityState for invalid entity]')"), "");

  // An entity of a store without a script host: a log line's text, not a
  // failure of the line. The store takes a number beside the fixture's 1.
  ::veldrin::dm::Store bare{2, "bare"};
  ::veldrin::om::RegisterObjectTypes(bare);
  // Declared after the store, the entity pointer is released before the store goes.
  const auto stray = bare.AllocObject<::veldrin::om::Entity>();
  std::ostringstream out;
  EXPECT_NO_THROW(out << EntityState(stray));
  EXPECT_EQ(out.str(), "[EntityState for invalid script host]");
}

// The state is a temporary that only its storage can keep alive. Collecting twice lets a finalizer
// run in one cycle and the memory go in the next, so a storage left without its state would show
// in the add_item that follows.
TEST_F(EntityStateTest, AKeptStorageKeepsItsState) {
  EXPECT_EQ(Run(R"(
    local storage = EntityState(walker).storage
    collectgarbage()
    collectgarbage()
    storage:add_item(rock)
    assert(storage.items[rock:get_id()] == rock))"),
            "");
}

}  // namespace
}  // namespace veldrin::lua::ai
