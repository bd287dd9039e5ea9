/*
 * Tests an object that holds a Lua table, caches its JSON and goes through a store by way of a
 * protobuf message. The effects are watched from outside: a Lua global counts conversions, a C++
 * counter counts runs of the change callback, and Lua chunks check a table's shape after a load.
 * Saving and loading work only with a store whose interpreter has a script host, and the last test
 * pins the failure without one.
 */
#include "lib/marshall/data_object.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "dm/store.h"
#include "lib/lua/luabind.h"
#include "lib/marshall/tests/marshall_fixture.h"
#include "protocols/store.pb.h"

namespace veldrin::lua {
namespace {

class DataObjectTest : public marshall::testing::MarshallTest {
 protected:
  // A table whose "__tojson" counts how often it is converted.
  luabind::object Counted() {
    // The counter is a global so that Conversions can read it, and each call resets it to 0. The
    // conversion reads hp from the table itself, so it picks up a later write from a script.
    Run("conversions = 0 counted = setmetatable({hp = 3}, {__index = {__tojson = function(t) "
        "conversions = conversions + 1 return {hp = rawget(t, 'hp')} end}})");
    return luabind::globals(L)["counted"];
  }
  int Conversions() { return luabind::object_cast<int>(luabind::globals(L)["conversions"]); }
};

TEST_F(DataObjectTest, JsonIsConvertedOnlyAfterAChange) {
  const DataObject empty;
  EXPECT_EQ(empty.GetJsonNode().Write(), "{}");
  EXPECT_TRUE(empty.GetNeedsRestore());

  DataObject data(Counted());
  EXPECT_EQ(data.GetJsonNode().Write(), "{\"hp\":3}");
  Run("counted.hp = 4");
  // A plain write from Lua does not tell the holder, so the text cached with hp 3 stays until
  // MarkDirty. The next read then converts again and the count goes from 1 to 2.
  EXPECT_EQ(data.GetJsonNode().Write(), "{\"hp\":3}");
  EXPECT_EQ(Conversions(), 1);
  data.MarkDirty();
  EXPECT_EQ(data.GetJsonNode().Write(), "{\"hp\":4}");
  EXPECT_EQ(Conversions(), 2);
}

TEST_F(DataObjectTest, ReplacingAndLoadingCallTheOwnerOnce) {
  DataObject data;
  int calls = 0;
  data.SetDataChangedCb([&calls] { ++calls; });
  data.SetDataObject(Eval("{x = 1}"));
  EXPECT_EQ(calls, 1);
  data.MarkDirty();
  // Marking dirty drops the cached text but does not run the callback, so the count stays at 1.
  EXPECT_EQ(calls, 1);
  // A table from outside a load keeps the flag it had.
  EXPECT_TRUE(data.GetNeedsRestore());
  // Cleared before the copy, so that the checks below can tell the loaded copy, which needs a
  // restore, from its source, which must not.
  data.SetNeedsRestore(false);

  Protocol::LuaDataObject msg;
  data.SaveValue(*store_, 1, &msg);
  DataObject loaded = data;
  loaded.LoadValue(*store_, 1, msg);
  // The copy carries the callback along, so loading into it raises the shared count from 1 to 2.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(loaded.GetNeedsRestore());
  EXPECT_FALSE(data.GetNeedsRestore());
  EXPECT_EQ(loaded.GetJsonNode().Write(), "{\"x\":1}");
  EXPECT_TRUE(Check(loaded.GetDataObject(), "return value.x == 1"));
}

TEST_F(DataObjectTest, SavedTablesKeepTheirShapeInEachMode) {
  // The table refers to itself through me, so both modes must keep the cycle. Mode 1 also keeps
  // the underscore key, while mode 2 leaves it out.
  DataObject data(
      Eval("(function() local t = {_private = 1, shown = {2}} t.me = t return t end)()"));
  for (int type : {1, 2}) {
    SCOPED_TRACE(type);
    Protocol::Value cell;
    data.SaveValue(*store_, type, cell.MutableExtension(Protocol::LuaDataObject::extension));
    // Going through bytes makes the load depend only on what was serialized, not on the message in
    // memory.
    Protocol::Value parsed;
    ASSERT_TRUE(parsed.ParseFromString(cell.SerializeAsString()));
    DataObject loaded;
    loaded.LoadValue(*store_, type, parsed.GetExtension(Protocol::LuaDataObject::extension));
    EXPECT_TRUE(Check(loaded.GetDataObject(),
                      type == 1 ? "return value.me == value and value._private == 1"
                                : "return value.me == value and value._private == nil and "
                                  "value.shown[1] == 2"));
  }
}

TEST_F(DataObjectTest, TablesFromCoroutinesAreHeldInTheMainState) {
  lua_State* thread = lua_newthread(L);
  lua_newtable(thread);
  DataObject data(luabind::object(luabind::from_stack(thread, -1)));
  // The thread's stack must be popped while L still holds the thread. After the next pop nothing
  // on L's stack keeps it alive, so the holder must refer to the main state instead.
  lua_pop(thread, 1);
  lua_pop(L, 1);
  EXPECT_EQ(data.GetDataObject().interpreter(), L);
  Protocol::LuaDataObject msg;
  // The message is empty, and even then the held object must belong to the main state.
  data.LoadValue(*store_, 1, msg);
  EXPECT_EQ(data.GetDataObject().interpreter(), L);
}

TEST_F(DataObjectTest, AStoreWithoutAHostTouchesNothing) {
  dm::Store bare(2, "game");
  DataObject data(Eval("{x = 1}"));
  Protocol::LuaDataObject msg;
  // Covers both a missing interpreter and a fresh state that no host was set up in. Either must
  // throw before the message or the held table changes.
  for (lua_State* state : {static_cast<lua_State*>(nullptr), luaL_newstate()}) {
    bare.SetInterpreter(state);
    try {
      data.SaveValue(bare, 1, &msg);
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
      EXPECT_EQ(std::string(error.what()), "could not find script host in interpreter");
    }
    EXPECT_FALSE(msg.has_lua_object());
    try {
      data.LoadValue(bare, 1, msg);
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
      EXPECT_EQ(std::string(error.what()), "could not find script host in interpreter");
    }
    EXPECT_TRUE(Check(data.GetDataObject(), "return value.x == 1"));
    if (state) lua_close(state);
  }
}

}  // namespace
}  // namespace veldrin::lua
