/*
 * Checks the list of type ids, the dispatcher that converts by id, and the one-statement
 * registration on top of it. The list is expanded into plain rows, so ids and Lua flags can be
 * compared as data. Registrations last for the whole process, so the dispatcher tests draw fresh
 * numbers from NextId and the registration tests use a different colour type each. Test converters
 * write what they were given into a type id or a tag, where one number shows what arrived.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/assert.h"
#include "core/tests/failed_checks.h"
#include "dm/store.h"
#include "lib/typeinfo/dispatcher.h"
#include "lib/typeinfo/register_type.h"
#include "lib/typeinfo/type.h"
#include "protocols/store.pb.h"

// The dispatcher only passes Lua values through by reference; this stands in
// for the Lua runtime's value class in this binary.
namespace luabind::adl {
class object {
 public:
  int tag = 0;
};
}  // namespace luabind::adl

namespace veldrin::typeinfo {
namespace {

struct Row {
  int id;
  bool inLua;
};

// The variadic part keeps a type whose name contains a comma, such as csg::Point<double, 3>, in
// one piece.
#define VELDRIN_VALUE_TYPE(ID, IN_LUA, ...) Row{Type<__VA_ARGS__>::id, Type<__VA_ARGS__>::inLua},
const Row kRows[] = {
#include "lib/typeinfo/type_ids.def"
};

TEST(TypeIds, AreUniqueAndSixtyThree) {
  std::set<int> ids;
  for (const Row& row : kRows) EXPECT_TRUE(ids.insert(row.id).second) << row.id;
  // Adding a type to the list fails here until the count is changed, even when its id is unique.
  EXPECT_EQ(ids.size(), 63u);
}

TEST(TypeIds, OnlyTheTypesLuaCannotSendLackTheUserdataMember) {
  std::vector<int> hidden;
  for (const Row& row : kRows) {
    if (!row.inLua) hidden.push_back(row.id);
  }
  // The ids stand in the order of the rows in type_ids.def, so moving rows there changes this list
  // too.
  EXPECT_EQ(hidden, (std::vector<int>{1, 2, 3, 4, 5, 102, 104, 108, 110, 112, 114, 200, 1006}));
  EXPECT_EQ((GetUserdataTypeId<csg::Point<double, 3>>()), 117);
  EXPECT_EQ(GetUserdataTypeId<std::shared_ptr<dm::NumberMap>>(), 402);
}

using veldrin::testing::FailedCheck;
using veldrin::testing::FailedChecks;

class DispatcherTest : public ::testing::Test {
 protected:
  // Ids of their own, outside the engine's table, so each test registers
  // fresh ones in this process-wide dispatcher.
  static int NextId() {
    // Static because gtest builds a new fixture object for each test; a number handed out twice
    // would trip the registration check.
    static int next = 50000;
    return next++;
  }

  dm::Store store_{1, "game"};
};

TEST_F(DispatcherTest, AnIdWithoutAnEntryAnswersFalseAndTouchesNothing) {
  Dispatcher dispatcher(store_, 0);
  luabind::adl::object value;
  value.tag = 5;
  Protocol::Value cell;
  cell.set_type_id(9);
  for (int id : {0, 1027, 10001, NextId()}) {
    EXPECT_FALSE(dispatcher.SaveValue(id, value, &cell));
    EXPECT_FALSE(dispatcher.LoadValue(id, cell, value));
  }
  EXPECT_EQ(value.tag, 5);
  EXPECT_EQ(cell.type_id(), 9);
  // One byte for the field key and one for the value 9, so no other field was written.
  EXPECT_EQ(cell.ByteSizeLong(), 2u);
}

TEST_F(DispatcherTest, ConvertersGetTheStoreTheValueTheCellAndTheFlags) {
  const int id = NextId();
  Dispatcher::Entry entry;
  entry.saveValue = [](const dm::Store& store, const luabind::adl::object& value,
                       Protocol::Value* cell, int flags) {
    // Gives each input its own decimal place: tag 3, flags 2 and store id 1 make 300 + 20 + 1 =
    // 321.
    cell->set_type_id(value.tag * 100 + flags * 10 + store.GetStoreId());
  };
  entry.loadValue = [](const dm::Store& store, const Protocol::Value& cell,
                       luabind::adl::object& value,
                       int flags) { value.tag = cell.type_id() + flags + store.GetStoreId(); };
  Dispatcher::Register(id, entry);

  Dispatcher dispatcher(store_, 2);
  luabind::adl::object value;
  value.tag = 3;
  Protocol::Value cell;
  EXPECT_TRUE(dispatcher.SaveValue(id, value, &cell));
  EXPECT_EQ(cell.type_id(), 321);
  EXPECT_TRUE(dispatcher.LoadValue(id, cell, value));
  // The cell's 321 plus flags 2 plus store id 1.
  EXPECT_EQ(value.tag, 324);
}

TEST_F(DispatcherTest, ASecondRegistrationOfAnIdFailsItsCheck) {
  const int id = NextId();
  // An empty entry still takes the id, since the check looks for the key and not for its
  // functions.
  Dispatcher::Register(id, Dispatcher::Entry{});
  std::string failure;
  {
    // Collects the failure text and lets Register go on, unlike the throwing mode used further
    // down.
    FailedChecks checks;
    Dispatcher::Entry replacement;
    replacement.saveValue = [](const dm::Store&, const luabind::adl::object&, Protocol::Value* c,
                               int) { c->set_type_id(1); };
    Dispatcher::Register(id, replacement);
    if (!checks.texts.empty()) failure = checks.texts.back();
  }
  // Comparing only the start of the text leaves out the line number, which moves with edits to the
  // dispatcher.
  EXPECT_EQ(failure.rfind("Assertion Failed: _dispatchTable.find(id) == _dispatchTable.end()"
                          "(lib/typeinfo/dispatcher:",
                          0),
            0u)
      << failure;
  // Going on after the check, the later entry replaces the earlier one.
  Protocol::Value cell;
  EXPECT_TRUE(Dispatcher(store_, 0).SaveValue(id, luabind::adl::object{}, &cell));
  EXPECT_EQ(cell.type_id(), 1);
}

TEST_F(DispatcherTest, AConverterExceptionReachesTheCaller) {
  const int id = NextId();
  Dispatcher::Entry entry;
  entry.loadValue = [](const dm::Store&, const Protocol::Value&, luabind::adl::object&, int) {
    throw std::logic_error("not yet implemented: ");
  };
  Dispatcher::Register(id, entry);
  luabind::adl::object value;
  EXPECT_THROW(Dispatcher(store_, 0).LoadValue(id, Protocol::Value{}, value), std::logic_error);
  Protocol::Value cell;
  EXPECT_FALSE(Dispatcher(store_, 0).SaveValue(id, value, &cell));  // never set
}

// Registration is once per process: these tests use types of the table
// that the engine's own registration never reaches in this binary.
TEST(RegisterType, OneStatementCommitsBothFunctionsUnderTheTypesId) {
  dm::Store store(1, "game");
  int saves = 0;
  auto save = [&saves](const dm::Store&, const luabind::adl::object&, Protocol::Value*, int) {
    ++saves;
  };
  EXPECT_FALSE(Type<csg::Color3>::registered);
  // The temporary dies at the end of this statement and its destructor commits, so the flag is
  // already set on the next line.
  RegisterType<csg::Color3>().SetSaveValue(save);
  EXPECT_TRUE(Type<csg::Color3>::registered);

  Dispatcher dispatcher(store, 0);
  Protocol::Value cell;
  luabind::adl::object value;
  EXPECT_TRUE(dispatcher.SaveValue(121, value, &cell));
  EXPECT_TRUE(dispatcher.SaveValue(121, value, &cell));
  EXPECT_EQ(saves, 2);
  // The load function was never set.
  EXPECT_FALSE(dispatcher.LoadValue(121, cell, value));
}

TEST(RegisterType, ASecondStatementForATypeFailsBeforeAnythingElse) {
  RegisterType<csg::Color4>();
  // Set up after the first statement has committed. In throwing mode the second constructor is
  // left by an exception, and an object that was never fully built runs no destructor, so nothing
  // is committed twice.
  FailedChecks failures(FailedChecks::Then::Throw);
  EXPECT_THROW(RegisterType<csg::Color4>{}, FailedCheck);
  ASSERT_EQ(failures.texts.size(), 1u);
  EXPECT_EQ(failures.texts[0].rfind(
                "Assertion Failed: !Type<T>::registered(lib/typeinfo/register_type:", 0),
            0u)
      << failures.texts[0];
}

}  // namespace
}  // namespace veldrin::typeinfo
