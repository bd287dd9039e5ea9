/*
 * Compares the registration table with the type id table, then asks a dispatcher which ids have
 * converters. The tables are read by expanding their .def files into ordinary statements. The
 * process-wide test environment has already registered the types, so a call of RegisterAllTypes
 * here is a second one.
 */
#include "type_registry/register_all_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/tests/failed_checks.h"
#include "lib/typeinfo/type.h"
#include "om/components/data_store.h"
#include "type_registry/tests/converter_fixture.h"

namespace veldrin::type_registry {
namespace {

std::vector<int> IdsOfTypeTable() {
  std::vector<int> ids;
#define VELDRIN_VALUE_TYPE(ID, IN_LUA, ...) ids.push_back(ID);
#include "lib/typeinfo/type_ids.def"
  return ids;
}

// The ids the registration's steps register, by step; 0 where no row has the
// step, and a step two rows share counted as many times.
std::vector<int> IdsInRegistrationOrder(std::vector<int>* sharedSteps) {
  std::vector<int> ids(kRegisteredTypeCount, 0);
  // A lambda, because ASSERT_TRUE can only leave a function that returns void. A step out of range
  // ends the call before it indexes the vector.
  const auto put = [&](int step, int id) {
    ASSERT_TRUE(step >= 1 && step <= kRegisteredTypeCount) << "step " << step << " of id " << id;
    // Zero marks a free place, so a third row on the same step adds the step again.
    if (ids[step - 1] != 0) sharedSteps->push_back(step);
    ids[step - 1] = id;
  };
#define VELDRIN_DM_VALUE_TYPE(T, ID, LUA, CELL, EXTENSION, CONVERTERS, STEP) \
  put(STEP, typeinfo::Type<T>::id);
#define VELDRIN_DM_FOREIGN_VALUE_TYPE(T, ID, LUA, CONVERTERS, STEP) \
  put(STEP, typeinfo::Type<T>::id);
#include "dm/types/value_types.def"
  return ids;
}

TEST(RegistrationTable, NamesEveryValueTypeOnce) {
  std::vector<int> sharedSteps;
  const std::vector<int> registered = IdsInRegistrationOrder(&sharedSteps);
  EXPECT_EQ(sharedSteps, std::vector<int>{});
  EXPECT_EQ(std::count(registered.begin(), registered.end(), 0), 0);
  const std::set<int> unique(registered.begin(), registered.end());
  EXPECT_EQ(unique.size(), registered.size());
  std::vector<int> table = IdsOfTypeTable();
  std::sort(table.begin(), table.end());
  // The set iterates in ascending order, which is why the other table is sorted first. An id
  // listed twice there would also fail here.
  EXPECT_EQ(std::vector<int>(unique.begin(), unique.end()), table);
  // A literal count, so adding or removing a row has to be acknowledged here.
  EXPECT_EQ(registered.size(), 63u);
}

using RegisterAllTypesTest = testing::ConverterTest;
using testing::kStoreMode;

// An id has a converter when the dispatcher calls one: it answers true or
// the converter throws (the unsupported ones always do).
bool HasSaveValue(const typeinfo::Dispatcher& dispatcher, int id, const luabind::object& nil) {
  Protocol::Value cell;
  try {
    return dispatcher.SaveValue(id, nil, &cell);
  } catch (const std::exception&) {
    return true;
  }
}
bool HasLoadValue(const typeinfo::Dispatcher& dispatcher, int id, luabind::object& value) {
  Protocol::Value cell;
  // The load converters check the cell's type id against their own, so it has to match.
  cell.set_type_id(id);
  try {
    return dispatcher.LoadValue(id, cell, value);
  } catch (const std::exception&) {
    return true;
  }
}

TEST_F(RegisterAllTypesTest, EveryValueTypeHasBothConvertersAndNoOtherIdHasAny) {
  const typeinfo::Dispatcher dispatcher = Dispatcher(kStoreMode);
  for (int id : IdsOfTypeTable()) {
    SCOPED_TRACE(id);
    luabind::object value = Nil();
    EXPECT_TRUE(HasSaveValue(dispatcher, id, Nil()));
    EXPECT_TRUE(HasLoadValue(dispatcher, id, value));
  }
  // Ids without a row: 7, 1027 and 10001 each come directly after one that has converters.
  for (int id : {0, 7, 1027, 10001}) {
    SCOPED_TRACE(id);
    luabind::object value = Nil();
    EXPECT_FALSE(HasSaveValue(dispatcher, id, Nil()));
    EXPECT_FALSE(HasLoadValue(dispatcher, id, value));
  }
}

TEST_F(RegisterAllTypesTest, ASecondCallFailsItsCheckOnTheFirstTypeBeforeChangingAnything) {
  ASSERT_TRUE(AllTypesRegistered());
  {
    // Failed checks become exceptions, so registration stops at the first one; a single recorded
    // text shows that no further type was tried. The block ends this before the converter is
    // called below.
    veldrin::testing::FailedChecks checks(veldrin::testing::FailedChecks::Then::Throw);
    EXPECT_ANY_THROW(RegisterAllTypes());
    ASSERT_EQ(checks.texts.size(), 1u);
    EXPECT_NE(checks.texts[0].find("!Type<T>::registered"), std::string::npos) << checks.texts[0];
  }
  // int still has its own converter, which refuses.
  Protocol::Value cell;
  EXPECT_THROW(Dispatcher(kStoreMode).SaveValue(1, Nil(), &cell), std::logic_error);
  EXPECT_FALSE(cell.has_type_id());
}

}  // namespace
}  // namespace veldrin::type_registry
