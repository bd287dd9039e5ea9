/*
 * Exercises Convert in both directions against a real store and Lua state. Most tests evaluate a
 * Lua expression, save it to a cell, pass the cell through its serialized bytes, restore it and
 * let a Lua snippet judge the result; others build messages by hand to reach cells a save would
 * not produce. The failure tests also look at what is left behind: the cell, the target value and
 * the Lua stack. Log lines are part of the expected behaviour, so several tests raise the
 * "convert" level first and count or compare messages.
 */
#include "lib/marshall/convert.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/static_string.h"
#include "core/tests/category_level.h"
#include "lib/lua/luabind.h"
#include "lib/marshall/tests/marshall_fixture.h"
#include "lib/typeinfo/dispatcher.h"
#include "protocols/store.pb.h"

namespace veldrin::marshall {
namespace {

using LuaObject = Protocol::LuaObject;
using veldrin::testing::ScopedCategoryLevel;

// Interned strings (type 6, which the host's Lua class reports) travel as
// their text: a converter of the test's own, registered once per process.
void RegisterStaticStringConverter() {
  // The function-local static runs its initializer on the first call only, so SetUp can call this
  // before each test without registering type 6 again.
  static const bool registered = [] {
    typeinfo::Dispatcher::Entry entry;
    entry.saveValue = [](const dm::Store&, const luabind::object& value, Protocol::Value* cell,
                         int) {
      cell->set_type_id(6);
      cell->SetExtension(Protocol::string, luabind::object_cast<core::StaticString>(value).c_str());
    };
    entry.loadValue = [](const dm::Store& store, const Protocol::Value& cell,
                         luabind::object& value, int) {
      value = luabind::object(store.GetInterpreter(),
                              core::StaticString(cell.GetExtension(Protocol::string)));
    };
    typeinfo::Dispatcher::Register(6, entry);
    return true;
  }();
  (void)registered;
}

class ConvertTest : public testing::MarshallTest {
 protected:
  void SetUp() override {
    MarshallTest::SetUp();
    RegisterStaticStringConverter();
  }

  // The cell as it would arrive from a file or a peer.
  Protocol::Value Save(const luabind::object& value, int flags = 0) {
    Protocol::Value cell;
    Convert(*store_, flags).ToProtobuf(value, &cell);
    Protocol::Value parsed;
    // Parsing the bytes back also proves that the message was complete, as a missing required
    // field would make it fail.
    EXPECT_TRUE(parsed.ParseFromString(cell.SerializeAsString()));
    return parsed;
  }
  const LuaObject& Msg(const Protocol::Value& cell) {
    return cell.GetExtension(LuaObject::extension);
  }
  luabind::object Restore(const Protocol::Value& cell, int flags = 0) {
    luabind::object value;
    Convert(*store_, flags).ToLua(cell, value);
    return value;
  }
  // The same flags serve the save and the load, so a remote round trip is remote on both sides.
  luabind::object RoundTrip(const std::string& expression, int flags = 0) {
    return Restore(Save(Eval(expression), flags), flags);
  }
  // Wraps a message made by hand, so that a load can be given contents that no save wrote.
  static Protocol::Value Cell(const LuaObject& msg) {
    Protocol::Value cell;
    *cell.MutableExtension(LuaObject::extension) = msg;
    return cell;
  }
};

// Equality between tables in the checks is identity in Lua, so `value.a == value.b` holds only if
// the shared table came back as one table and not as two equal copies.
TEST_F(ConvertTest, ValuesComeBackWithTheirSharingAndCycles) {
  struct Case {
    const char* expression;
    const char* check;  // about `value`, the restored value
  };
  // In the string case the doubled backslash leaves `\0` for Lua to read, giving a, a zero byte
  // and b: length 3, which would be 1 if the text were cut at the zero. In the case with print,
  // the functions are lost both as value and as key, and the nested next() shows that n is the
  // only entry left.
  const Case cases[] = {
      {"nil", "return value == nil"},
      {"false", "return value == false"},
      {"-2.5", "return value == -2.5"},
      {"'a\\0b'", "return value == 'a\\0b' and #value == 3"},
      {"{10, 20, x = {y = true}}", "return value[1] == 10 and value[2] == 20 and value.x.y"},
      {"(function() local s = {n = 1} return {a = s, b = s, c = {s}} end)()",
       "return value.a == value.b and value.c[1] == value.a and value.a.n == 1"},
      {"(function() local t = {} t.me = t return t end)()", "return value.me == value"},
      {"(function() local a, b = {}, {} a.b, b.a = b, a return {a} end)()",
       "return value[1].b.a == value[1]"},
      {"(function() local k = {1} return {[k] = k} end)()",
       "local k = next(value) return value[k] == k and k[1] == 1"},
      {"{f = print, [print] = 1, n = 2}",
       "return value.f == nil and value.n == 2 and "
       "next(value, next(value)) == nil"},
      {"{_hidden = 1, [''] = 2, [5] = 3}", "return value._hidden == 1 and value[''] == 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_TRUE(Check(RoundTrip(c.expression), c.check));
  }
}

// Looks at the message itself: tables sit in one flat list, and a value that is a table holds only
// its index there. The root table is index 0, and a value that is no table needs no list at all.
TEST_F(ConvertTest, TablesAreListedOnceAndReferredToByIndex) {
  const LuaObject number = Msg(Save(Eval("5")));
  EXPECT_EQ(number.type(), LuaObject::NUMBER);
  EXPECT_EQ(number.number_value(), 5);
  EXPECT_EQ(number.tables_size(), 0);

  const LuaObject list = Msg(Save(Eval("{10, 20}")));
  ASSERT_EQ(list.type(), LuaObject::TABLE);
  EXPECT_EQ(list.table_value(), 0u);
  ASSERT_EQ(list.tables_size(), 1);
  ASSERT_EQ(list.tables(0).entries_size(), 2);
  EXPECT_EQ(list.tables(0).entries(0).key().number_value(), 1);
  EXPECT_EQ(list.tables(0).entries(1).key().number_value(), 2);

  const LuaObject shared = Msg(Save(Eval("(function() local s = {} return {a = s, b = s} end)()")));
  ASSERT_EQ(shared.tables_size(), 2);
  // Lua gives no fixed order for the keys a and b, so both entries are checked alike: each must
  // point to table 1.
  for (const auto& entry : shared.tables(0).entries()) {
    EXPECT_EQ(entry.value().type(), LuaObject::TABLE);
    EXPECT_EQ(entry.value().table_value(), 1u);
  }

  const LuaObject cycle = Msg(Save(Eval("(function() local t = {} t.me = t return t end)()")));
  ASSERT_EQ(cycle.tables_size(), 1);
  // The table's own entry refers back to index 0, so the index has to be given out before the
  // entries are written.
  EXPECT_EQ(cycle.tables(0).entries(0).value().table_value(), 0u);

  // Depth first: the key's table and what it holds come before the value.
  const LuaObject keyed = Msg(Save(Eval("{[{ {} }] = {}}")));
  // The outer table is 0, its key 1, the empty table inside the key 2 and the value 3. Numbering
  // the value ahead of the key's contents would swap the last two.
  ASSERT_EQ(keyed.tables_size(), 4);
  EXPECT_EQ(keyed.tables(0).entries(0).key().table_value(), 1u);
  EXPECT_EQ(keyed.tables(1).entries(0).value().table_value(), 2u);
  EXPECT_EQ(keyed.tables(0).entries(0).value().table_value(), 3u);
}

TEST_F(ConvertTest, RemoteModeLeavesPrivateKeysBehindAndSendsFields) {
  const std::string mixed = "{_hidden = 1, other = 2, [''] = 3, [5] = 4}";
  // Store mode keeps all four entries. Remote mode drops only `_hidden`: the empty key has no
  // first character to be an underscore, and the number 5 is not a string.
  EXPECT_EQ(Msg(Save(Eval(mixed), 0)).tables(0).entries_size(), 4);
  EXPECT_EQ(Msg(Save(Eval(mixed), Convert::REMOTE)).tables(0).entries_size(), 3);
  EXPECT_TRUE(Check(RoundTrip(mixed, Convert::REMOTE),
                    "return value._hidden == nil and value.other == 2 and value[''] == 3 and "
                    "value[5] == 4"));

  // In remote mode the contents of `__fields` stand in for the whole table, so y is lost and x
  // moves up to the top. In store mode `__fields` is an entry like the others and comes back under
  // its name.
  const std::string fielded = "{__fields = {x = 1}, y = 2}";
  EXPECT_TRUE(Check(RoundTrip(fielded, Convert::REMOTE),
                    "return value.x == 1 and value.y == nil and value.__fields == nil"));
  EXPECT_TRUE(Check(RoundTrip(fielded), "return value.__fields.x == 1 and value.y == 2"));
}

// Covers delegation to a table, through a chain, to a plain number, and by way of a metatable,
// then the instance that delegates nothing. The loop at the end is reported three times: for a as
// the root, for b as an entry of a, and for a again as the entry of b. The third time a is already
// listed, yet its chain is followed before that is known.
TEST_F(ConvertTest, DelegatesAndClassInstancesWriteTheirSavedVariables) {
  const ScopedCategoryLevel level(log::categories.convert, 1);
  struct Case {
    const char* expression;
    const char* check;
  };
  const Case cases[] = {
      {"{__type = 'object', __saved_variables = {hp = 3}, other = 1}",
       "return value.hp == 3 and value.other == nil"},
      {"{__saved_variables = {hp = 3}}", "return value.hp == 3"},
      {"(function() local c = {v = 'c'} local b = {__saved_variables = c} "
       "return {__saved_variables = b} end)()",
       "return value.v == 'c'"},
      {"{__saved_variables = {__saved_variables = 7}}", "return value == 7"},
      {"{__type = 'object', __nonpersistent = false}", "return value == nil"},
      {"setmetatable({}, {__index = {__type = 'object', __saved_variables = {z = 1}}})",
       "return value.z == 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_TRUE(Check(RoundTrip(c.expression), c.check));
  }
  // None of the cases above may warn, not even the instance whose `__nonpersistent` is false: the
  // mark only has to be there. Level 1 keeps the level 9 lines about fetching the chain out of
  // this count.
  EXPECT_TRUE(MessagesWith("__saved_variables").empty());

  EXPECT_TRUE(Check(RoundTrip("{__type = 'object', x = 1}"), "return value == nil"));
  EXPECT_EQ(MessagesWith("cannot convert class instance with no delegated __saved_variables to "
                         "protobuf!")
                .size(),
            1u);
  // The hint about the mark is written together with the warning, once for the one unmarked
  // instance.
  EXPECT_EQ(MessagesWith("mark __nonpersistent = true").size(), 1u);

  // a -> b -> a: the loop is broken and a is written as itself.
  EXPECT_TRUE(Check(RoundTrip("(function() local a, b = {name = 'a'}, {} a.__saved_variables = b "
                              "b.__saved_variables = a return a end)()"),
                    "return value.name == 'a' and value.__saved_variables.__saved_variables == "
                    "value"));
  // Each table of the loop, met as a value, breaks it once.
  EXPECT_EQ(
      MessagesWith("breaking infinite loop in __saved_variables definition for object.").size(),
      3u);
}

TEST_F(ConvertTest, UserdataGoThroughTheDispatcher) {
  const ScopedCategoryLevel level(log::categories.convert, 3);
  // Set as a global so that the expressions below can name a userdata that has a converter.
  luabind::globals(L)["text"] = core::StaticString("abc");
  EXPECT_TRUE(Check(RoundTrip("{t = text}"), "return tostring(value.t) == 'abc'"));
  EXPECT_EQ(Msg(Save(Eval("text"))).userdata_value().type_id(), 6);

  // A userdata of a class without a type id: a cell of id 0, nil again.
  Run("function Bare() local u = newproxy(true) getmetatable(u).__index = {} return u end");
  // Bare() makes a userdata whose `__index` is an empty table, so reading the type id member gives
  // nil instead of an error. That is the one path on which a userdata without an id is written and
  // not refused.
  const std::string bare = "{u = Bare(), n = 1}";
  // Saved once and restored separately, so that the save's message and the load's message can each
  // be counted as exactly one.
  const Protocol::Value cell = Save(Eval(bare));
  EXPECT_EQ(MessagesWith("not registered with dynamic type info in UserdataToProtobuf").size(), 1u);
  EXPECT_TRUE(Check(Restore(cell), "return value.u == nil and value.n == 1"));
  EXPECT_EQ(MessagesWith("protobuf type_id is 0!  returning nil").size(), 1u);

  // A userdata as a key is left out, in both modes.
  for (int flags : {0, Convert::REMOTE}) {
    EXPECT_TRUE(Check(RoundTrip("{[text] = 1, n = 2}", flags),
                      "return value.n == 2 and next(value, next(value)) == nil"));
  }
  // One message for each of the two modes in the loop.
  EXPECT_EQ(MessagesWith("cannot store table key with type LUA_TUSERDATA").size(), 2u);
}

// Each failure must reach the caller with its exact text, also when the bad value sits in a nested
// table or is a key. The numbers 8 and 2 in the texts are Lua's type codes for a coroutine and a
// light userdata.
TEST_F(ConvertTest, ValuesThatCannotBeWrittenFailAndLeaveTheCellEmpty) {
  Run("function Typed(id) local u = newproxy(true) "
      "getmetatable(u).__index = {__get_userdata_type_id = function() return id end} "
      "return u end");
  struct Case {
    const char* expression;
    const char* error;
  };
  // An id that is no number, is NaN or lies beyond the integer range ends as a missing id, while
  // 1027 is a proper id without a converter. The last case tells the two apart: 2^32 + 1027 cut to
  // 32 bits would be 1027 and give the other error.
  const Case cases[] = {
      {"{1, {coroutine.create(function() end)}}", "unknown type 8 in LuaToProtobuf"},
      {"{[coroutine.create(function() end)] = 1}", "unknown type 8 in LuaToProtobuf"},
      {"{x = Typed('six')}", "object type userdata has no __userdata_type_id field"},
      {"{x = Typed(1027)}", "unknown conversion from object type userdata to protobuf"},
      {"{x = Typed(0/0)}", "object type userdata has no __userdata_type_id field"},
      {"{x = Typed(2^32 + 1027)}", "object type userdata has no __userdata_type_id field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    Protocol::Value cell;
    try {
      Convert(*store_, 0).ToProtobuf(Eval(c.expression), &cell);
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
    // A save that fails halfway must not leave a partial message behind in the cell.
    EXPECT_FALSE(cell.HasExtension(LuaObject::extension));
    EXPECT_TRUE(cell.IsInitialized());
  }
  // A light userdata can only come from native code.
  static int marker = 0;
  lua_pushlightuserdata(L, &marker);
  // The object takes its own reference to the value, so the stack slot can be popped right after.
  const luabind::object light(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  Protocol::Value cell;
  try {
    Convert(*store_, 0).ToProtobuf(light, &cell);
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& error) {
    EXPECT_EQ(std::string(error.what()), "unknown type 2 in LuaToProtobuf");
  }
  // The causes are logged before the general error replaces them: one for 'six', two for NaN and
  // the number that is too large.
  EXPECT_EQ(MessagesWith("wtf? unable to make cast").size(), 1u);
  EXPECT_EQ(MessagesWith("wtf? a userdata type id needs a number within the integer range").size(),
            2u);
  // Failed walks must also give back the stack slots they used, or the store's state would fill up
  // over time.
  EXPECT_EQ(lua_gettop(store_->GetInterpreter()), 0);
}

TEST_F(ConvertTest, BadCellsFailTheLoadAndLeaveTheValueAlone) {
  // The index is set, but the list of tables is empty, so even 0 is out of range.
  LuaObject outOfRange;
  outOfRange.set_type(LuaObject::TABLE);
  outOfRange.set_table_value(0);
  // Starts as a copy, then loses its index and gains a table, so the missing index is the only
  // thing wrong with it.
  LuaObject unset = outOfRange;
  unset.clear_table_value();
  unset.add_tables();
  // The root is valid here and only a value inside it is bad, so the failure comes after the load
  // has begun. The index is the largest 32-bit number, 4294967295, which a signed int would show
  // as -1.
  LuaObject nestedOutOfRange;
  nestedOutOfRange.set_type(LuaObject::TABLE);
  nestedOutOfRange.set_table_value(0);
  auto* entry = nestedOutOfRange.add_tables()->add_entries();
  entry->mutable_key()->set_type(LuaObject::NUMBER);
  entry->mutable_key()->set_number_value(1);
  entry->mutable_value()->set_type(LuaObject::TABLE);
  entry->mutable_value()->set_table_value(std::numeric_limits<uint32_t>::max());
  LuaObject badUserdata;
  badUserdata.set_type(LuaObject::USERDATA);
  badUserdata.mutable_userdata_value()->set_type_id(1027);

  const std::pair<const LuaObject*, const char*> cases[] = {
      {&outOfRange, "table index 0 out of range of 0 tables"},
      {&unset, "table index (none) out of range of 1 tables"},
      {&nestedOutOfRange, "table index 4294967295 out of range of 1 tables"},
      {&badUserdata, "unknown conversion from object type nil to protobuf"},
  };
  for (const auto& [msg, error] : cases) {
    SCOPED_TRACE(error);
    // Made anew for each case, so that a value spoiled by one case cannot hide in the next.
    luabind::object value = Eval("'before'");
    try {
      Convert(*store_, 0).ToLua(Cell(*msg), value);
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), error);
    }
    EXPECT_TRUE(Check(value, "return value == 'before'"));
  }
  EXPECT_EQ(lua_gettop(store_->GetInterpreter()), 0);
}

TEST_F(ConvertTest, KeysThatCannotBeRestoredAreSkipped) {
  const ScopedCategoryLevel level(log::categories.convert, 1);
  LuaObject msg;
  msg.set_type(LuaObject::TABLE);
  msg.set_table_value(0);
  auto* table = msg.add_tables();
  // The value is true in each entry, so only the key decides whether the entry survives.
  const auto add = [&](LuaObject::Type keyType, double key) {
    auto* entry = table->add_entries();
    entry->mutable_key()->set_type(keyType);
    entry->mutable_key()->set_number_value(key);
    entry->mutable_value()->set_type(LuaObject::BOOLEAN);
    entry->mutable_value()->set_boolean_value(true);
  };
  // Lua raises an error when NaN or nil is used to set a table entry, and a function is restored
  // as nil. Both entries have to be skipped with a message, and the entry after them must still
  // arrive.
  add(LuaObject::NUMBER, std::numeric_limits<double>::quiet_NaN());
  add(LuaObject::FUNCTION, 0);
  add(LuaObject::NUMBER, 1);
  EXPECT_TRUE(Check(Restore(Cell(msg)), "return value[1] and next(value, 1) == nil"));
  EXPECT_EQ(MessagesWith("ignoring table key NaN").size(), 1u);
  EXPECT_EQ(MessagesWith("ignoring table key with type LUA_TNIL").size(), 1u);

  // No extension at all reads as false.
  EXPECT_TRUE(Check(Restore(Protocol::Value()), "return value == false"));
}

// The chain is 100000 tables deep. A walk that called itself for each level could run out of
// native stack, so this holds both directions to a walk that keeps its pending work elsewhere. The
// check counts the links and reads the last table to see that nothing was cut off.
TEST_F(ConvertTest, DeepChainsNeedNoStackInEitherDirection) {
  Run("chain = {} local t = chain for i = 1, 100000 do t.next = {i = i} t = t.next end");
  const luabind::object restored = Restore(Save(luabind::globals(L)["chain"]));
  EXPECT_TRUE(Check(restored,
                    "local n, t = 0, value while t.next do n, t = n + 1, t.next end "
                    "return n == 100000 and t.i == 100000"));
}

TEST_F(ConvertTest, LogLinesNameTheModeAndNest) {
  const ScopedCategoryLevel level(log::categories.convert, 7);
  Save(Eval("{a = {1}}"), Convert::REMOTE);
  std::vector<std::string> lines;
  for (const std::string& message : log_->Messages()) {
    // Keeps only the lines of this category in remote mode, so the mode's name in the column is
    // tested along with the text.
    if (message.find(" convert [remote] |") != std::string::npos) lines.push_back(message);
  }
  ASSERT_FALSE(lines.empty());
  // Finds the first line holding the needle and returns what follows the last "| " before it, so
  // the indentation stays in the result. A needle found nowhere gives "(missing)", which makes the
  // comparison fail with a readable text.
  const auto text = [&](const std::string& needle) {
    for (const std::string& line : lines) {
      const size_t at = line.find(needle);
      if (at != std::string::npos) return line.substr(line.rfind("| ", at) + 2);
    }
    return std::string("(missing)");
  };
  // The expected indents grow with the nesting: 3 spaces for the root table, 6 for its key line, 9
  // for the value under that key, and 15 for the number inside the inner table.
  EXPECT_EQ(text("saving lua LUA_TTABLE -> { (table index 0)"),
            "   saving lua LUA_TTABLE -> { (table index 0)");
  EXPECT_EQ(text("converting table key \"a\""), "      converting table key \"a\" (LUA_TSTRING)");
  EXPECT_EQ(text("lua LUA_TNUMBER -> 1"), "               lua LUA_TNUMBER -> 1");
  EXPECT_EQ(text("lua LUA_TTABLE -> (table index 1)"),
            "         lua LUA_TTABLE -> (table index 1)");
}

// Restoring writes its lines as a nested restore would: a table's block,
// then its value line, then the "setting" line of the entry holding it.
TEST_F(ConvertTest, RestoringLinesCloseEachTableBeforeTheEntryThatHoldsIt) {
  // Saved before the level is raised, and the messages so far are counted below, so that only the
  // lines of the restore are compared.
  const Protocol::Value cell = Save(Eval("{a = {1}}"), Convert::REMOTE);
  const ScopedCategoryLevel level(log::categories.convert, 7);
  const size_t before = log_->Messages().size();
  Restore(cell, Convert::REMOTE);
  std::vector<std::string> lines;
  const auto messages = log_->Messages();
  for (size_t i = before; i < messages.size(); ++i) {
    const std::string& message = messages[i];
    if (message.find(" convert [remote] |") == std::string::npos) continue;
    // The searched text is 19 characters long, so the cut falls right after the separator and
    // keeps the indentation.
    std::string text = message.substr(message.find("convert [remote] | ") + 19);
    // A table's text is its address: keep what leads up to it.
    const size_t table = text.find("table: ");
    if (table != std::string::npos) text = text.substr(0, table) + "table";
    lines.push_back(text);
  }
  // The two equal NUMBER lines are the key 1 and the value 1 of the inner table {1}.
  const std::vector<std::string> expected = {
      "   restoring protobuf TABLE -> {",
      "         protobuf STRING -> a",
      "         restoring protobuf TABLE -> {",
      "               protobuf NUMBER -> 1",
      "               protobuf NUMBER -> 1",
      "            setting \"1\" = 1",
      "         }",
      "         protobuf TABLE -> table",
      "      setting \"a\" = table",
      "   }",
      "   protobuf TABLE -> table",
  };
  // Whole lists are compared, so a line that is extra, missing or out of order fails the test.
  EXPECT_EQ(lines, expected);
}

// A table as a key is filled before the entry's value is restored.
TEST_F(ConvertTest, TablesAsKeysAndValuesComeBackFilled) {
  // `shared` is both the key and the first element of the value. The check `v[1] == k` therefore
  // needs the key's table to be reused, and `k.n == 1` needs it to be filled.
  Run("shared = {n = 1} both = {[shared] = {shared, {m = 2}}}");
  const luabind::object restored = Restore(Save(luabind::globals(L)["both"]));
  EXPECT_TRUE(Check(restored,
                    "local k, v = next(value) return k.n == 1 and v[1] == k and v[2].m == 2 "
                    "and next(value, k) == nil"));
}

}  // namespace
}  // namespace veldrin::marshall
