/*
 * Checks the boxes that hold a single value of the data model: how they name themselves, stamp
 * changes, print, and travel through protocol cells. The typed suite runs the same tests over the
 * whole list of box types, while the fixture tests pin exact values on a few chosen ones. A
 * fixture test attaches its boxes to one store, whose change counter they share, so the expected
 * stamps depend on how many changes came before in that test. The cell tests at the end call the
 * save and load helpers directly, without a box.
 */
#include "dm/boxed.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/tests/failed_checks.h"
#include "dm/region_boxes.h"
#include "dm/store.h"
#include "dm/tests/test_support.h"
#include "dm/value_cells.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {
namespace {

using veldrin::testing::FailedCheck;
using veldrin::testing::FailedChecks;

// Each list entry expands with a comma in front, so the list needs something before its first
// comma; void fills that place and is dropped here.
template <typename Unused, typename... T>
using DropFirst = ::testing::Types<T...>;
// The data model's own boxes; the others are tested where they are made.
#define VELDRIN_DM_BOXED(T, N) , Boxed<T, N>
using AllBoxes = DropFirst<void
#include "dm/container_types.def"
                           >;

template <typename M>
class EveryBox : public ::testing::Test {};
TYPED_TEST_SUITE(EveryBox, AllBoxes);

TYPED_TEST(EveryBox, ReportsItsWordAndTypeId) {
  TypeParam box;
  EXPECT_STREQ(box.GetObjectClassName(), "boxed");
  EXPECT_STREQ(TypeParam::GetObjectClassNameStatic(), "boxed");
  EXPECT_EQ(box.GetObjectType(), TypeParam::GetObjectTypeStatic());
  std::ostringstream os;
  box.PrintTypeName(os);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(os.str().rfind("boxed ", 0), 0u);
}

TYPED_TEST(EveryBox, ASavedCellLoadsBackToTheSameCellAndAnnouncesIt) {
  Store store(1, "game");
  TypeParam saved, loaded;
  saved.SetObjectMetadata(1, store);
  loaded.SetObjectMetadata(2, store);
  store.RegisterObject(saved);
  store.RegisterObject(loaded);
  Protocol::Value cell, again;
  saved.SaveValue(Persistence, &cell);
  const int32_t before = loaded.GetLastModified();
  loaded.LoadValue(Persistence, cell);
  EXPECT_GT(loaded.GetLastModified(), before);
  loaded.SaveValue(Persistence, &again);
  // Compared as serialized bytes, which works for every value type without needing an equality
  // operator on it.
  EXPECT_EQ(again.SerializeAsString(), cell.SerializeAsString());
}

class BoxedTest : public ::testing::Test {
 protected:
  // The metadata goes in before the store is told of the box. The box stays owned by the test, and
  // as a local it dies before the fixture's store.
  template <typename M>
  void Attach(M& box, ObjectId id) {
    box.SetObjectMetadata(id, store_);
    store_.RegisterObject(box);
  }

  Store store_{1, "game"};
};

TEST_F(BoxedTest, EverySetIsAChangeEvenToTheSameValue) {
  Boxed<int, 5> box;
  Attach(box, 1);
  box.Set(3);
  const int32_t first = box.GetLastModified();
  box.Set(3);
  EXPECT_GT(box.GetLastModified(), first);
  (box = 4) = 5;
  // The second assignment of the chain reached the box itself, not a temporary copy of it.
  EXPECT_EQ(box.Get(), 5);
  EXPECT_EQ(*box, 5);
}

TEST_F(BoxedTest, ModifyAnnouncesOnceWhateverTheCallbackDid) {
  Boxed<std::string, 5> box;
  Attach(box, 1);
  EXPECT_EQ(box.Get(), "");
  box.Modify([](std::string&) {});
  // An empty callback still counts as a change and takes the store's first stamp.
  EXPECT_EQ(box.GetLastModified(), 1);
  box.Modify([](std::string& s) { s += "ab"; });
  EXPECT_EQ(box.Get(), "ab");
  EXPECT_EQ(box.GetLastModified(), 2);
}

TEST_F(BoxedTest, AFailedModifyAnnouncesNothing) {
  Boxed<std::string, 5> box;
  Attach(box, 1);
  box.Set("x");
  EXPECT_THROW(box.Modify(nullptr), std::bad_function_call);
  EXPECT_EQ(box.Get(), "x");
  // The stamp is still the one from Set: the empty function threw before anything was announced.
  EXPECT_EQ(box.GetLastModified(), 1);

  EXPECT_THROW(box.Modify([](std::string& s) {
    s += "half";
    throw std::runtime_error("callback failed");
  }),
               std::runtime_error);
  // The callback edits the value in place and nothing is rolled back, so "x" keeps the "half"
  // added before the throw.
  EXPECT_EQ(box.Get(), "xhalf");
  EXPECT_EQ(box.GetLastModified(), 1);
  box.Modify([](std::string& s) { s += "!"; });
  // The failed calls used up no stamp: the next successful change gets 2.
  EXPECT_EQ(box.GetLastModified(), 2);
}

TEST_F(BoxedTest, AnUnattachedBoxTakesTheValueThenFailsToAnnounceIt) {
  FailedChecks checks(FailedChecks::Then::Throw);
  Boxed<int, 5> box;
  EXPECT_THROW(box.Set(7), FailedCheck);
  // The value is stored before the announcement fails, so 7 stays.
  EXPECT_EQ(box.Get(), 7);
}

TEST_F(BoxedTest, DebugTextIsTheHeaderThenTheValue) {
  Boxed<int, 5> box;
  Attach(box, 17);
  // Nine equal sets give stamp 9; the other two boxes then get 10 and 11 from the same counter.
  for (int i = 0; i < 9; ++i) box.Set(42);
  Boxed<bool, 5> flag;
  Attach(flag, 18);
  flag.Set(true);
  Boxed<float, 5> number;
  Attach(number, 19);
  number.Set(0.5f);

  std::ostringstream os;
  DbgInfo info(os);
  box.GetDbgInfo(info);
  flag.GetDbgInfo(info);
  number.GetDbgInfo(info);
  // The same DbgInfo has already printed this box, so the second time it writes only the visited
  // mark.
  box.GetDbgInfo(info);
  EXPECT_EQ(os.str(),
            "[boxed id:1:17 modified:9] -> 42"
            "[boxed id:1:18 modified:10] -> 1"
            "[boxed id:1:19 modified:11] -> 0.5"
            "[boxed id:1:17 visited ...]");
}

TEST_F(BoxedTest, AForeignCellLoadsTheDefaultAndStillAnnounces) {
  Boxed<int, 5> box;
  Attach(box, 1);
  box.Set(12);
  Protocol::Value cell;
  cell.SetExtension(Protocol::string, "12");
  box.LoadValue(Replication, cell);
  // The text "12" is not parsed: the cell has no integer, so the box falls from 12 to 0.
  EXPECT_EQ(box.Get(), 0);
  EXPECT_EQ(box.GetLastModified(), 2);
}

TEST_F(BoxedTest, CellsUseTheExtensionOfTheirType) {
  Protocol::Value cell;
  SaveImpl<int>::SaveValue(store_, Persistence, &cell, -3);
  EXPECT_EQ(cell.GetExtension(Protocol::integer), -3);
  SaveImpl<float>::SaveValue(store_, Persistence, &cell, 1.5f);
  EXPECT_EQ(cell.GetExtension(Protocol::singleprecision), 1.5f);
  SaveImpl<double>::SaveValue(store_, Persistence, &cell, 2.25);
  EXPECT_EQ(cell.GetExtension(Protocol::doubleprecision), 2.25);
  SaveImpl<bool>::SaveValue(store_, Persistence, &cell, true);
  EXPECT_TRUE(cell.GetExtension(Protocol::boolean));
  // The explicit length keeps the zero byte and the "b" after it; the bare literal would end at
  // "a".
  SaveImpl<std::string>::SaveValue(store_, Persistence, &cell, std::string("a\0b", 3));
  EXPECT_EQ(cell.GetExtension(Protocol::string), std::string("a\0b", 3));
  EXPECT_FALSE(cell.has_type_id());
}

TEST_F(BoxedTest, AnInternedStringTravelsAsItsTextAndIsInternedOnLoad) {
  Protocol::Value cell;
  SaveImpl<core::StaticString>::SaveValue(store_, Persistence, &cell, core::StaticString("mob"));
  EXPECT_EQ(cell.GetExtension(Protocol::string), "mob");
  core::StaticString loaded;
  LoadImpl<core::StaticString>::LoadValue(store_, Persistence, cell, loaded);
  EXPECT_EQ(loaded, core::StaticString("mob"));
}

enum class Layer : int32_t { Low = 1, High = 2 };

TEST_F(BoxedTest, AnEnumerationTravelsAsItsNumberWithoutARangeCheck) {
  Protocol::Value cell;
  SaveImpl<Layer>::SaveValue(store_, Persistence, &cell, Layer::High);
  EXPECT_EQ(cell.GetExtension(Protocol::integer), 2);
  // No enumerator has the value 77. The fixed underlying type makes holding it well defined, so
  // code that reads a loaded enumeration can meet unnamed values.
  cell.SetExtension(Protocol::integer, 77);
  Layer layer = Layer::Low;
  LoadImpl<Layer>::LoadValue(store_, Persistence, cell, layer);
  EXPECT_EQ(static_cast<int32_t>(layer), 77);
}

}  // namespace
}  // namespace veldrin::dm
