// Entity states: values that read through to the world until written, the
// storage loaded once, copies and text forms, from Lua and native code.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/tests/ai_fixture.h"

namespace veldrin::lua::ai {
namespace {

class EntityStateTest : public testing::AiTest {
 protected:
  void SetUp() override {
    AiTest::SetUp();
    walker_ = Make("walker", "walker");
    rock_ = Make("rock", "rock");
    crate_ = Make("crate", "crate");
    ASSERT_EQ(Run("EntityState = _veldrin.ai.EntityState"), "");
  }
  void TearDown() override {
    walker_.reset();
    rock_.reset();
    crate_.reset();
    AiTest::TearDown();
  }

  std::shared_ptr<::veldrin::om::Entity> walker_;
  std::shared_ptr<::veldrin::om::Entity> rock_;
  std::shared_ptr<::veldrin::om::Entity> crate_;
};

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
  const luabind::object state = Global("s");
  auto native = luabind::object_cast<std::shared_ptr<EntityState>>(state);
  EXPECT_FALSE(native->GetStorage(L).IsLoaded());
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
  EXPECT_NE(Run("local s = EntityState(walker) s.carrying_changed = true"), "");
  EXPECT_NE(Run("local s = EntityState(walker) s.self_reserved = {}"), "");
}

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
  copy->GetStorage(L).Load(L);
  copy->CopyFrom(L, *source);
  EXPECT_FALSE(copy->GetStorage(L).IsLoaded());
  EXPECT_EQ(copy->GetEntity().lock(), crate_);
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

TEST_F(EntityStateTest, TextForms) {
  EXPECT_EQ(EntityState::ToString(nullptr, L), "ptr:(0)");
  auto state = std::make_shared<EntityState>(walker_);
  ASSERT_EQ(Run("carried = 'log'"), "");
  const std::string text = EntityState::ToString(state.get(), L);
  EXPECT_NE(text.find(" storage:(unused) location:(*invalid luabind object*) carrying:(log) "
                      "selfReserved:(unused) selfRegionReserved:(unused)"),
            std::string::npos)
      << text;
  lua_pushnil(L);
  state->SetCarrying(L, luabind::object(luabind::from_stack(L, -1)));
  lua_pop(L, 1);
  state->GetSelfReserved(L)["a"] = "door";
  luabind::object inner = luabind::newtable(L);
  inner[1] = "x";
  state->GetSelfRegionReserved(L)["r"] = inner;
  const std::string written = EntityState::ToString(state.get(), L);
  EXPECT_NE(written.find("carrying:(nil*) selfReserved:( door) selfRegionReserved:( table: "),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("( x ))"), std::string::npos) << written;
  // The text form never loads the storage, and a failing script shows.
  EXPECT_FALSE(state->GetStorage(L).IsLoaded());
  ASSERT_EQ(Run("veldrin.entities.get_carrying = function() error('no hands') end"), "");
  EXPECT_NE(EntityState::ToString(std::make_shared<EntityState>(walker_).get(), L)
                .find("carrying:(<error: "),
            std::string::npos);
  EXPECT_EQ(Run(R"(
    kept = EntityState(rock)
    assert(tostring(kept):find('^%[EntityState ptr:%('))
    assert(tostring(kept.storage) == '[EntityStateStorage]'))"),
            "");
  rock_.reset();
  EXPECT_EQ(Run("assert(tostring(kept) == '[EntityState for invalid entity]')"), "");
}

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
