/*
 * Checks how a record numbers, registers, saves and loads its fields. A sample record whose
 * declared fields can be chosen per test is allocated through a store, and lists of name and id
 * pairs stand for the saved form. Construction gives fields fresh ids in declaration order; a load
 * takes the ids from the saved list and asks the class about declared fields that the list lacks.
 * The other tests cover refused lists, class versions that differ from the saved data, and the
 * debug text. Failed checks throw throughout the fixture, so a test can catch them.
 */
#include "dm/record.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/exception.h"
#include "core/tests/failed_checks.h"
#include "dm/boxed.h"
#include "dm/set.h"
#include "dm/store.h"
#include "dm/tests/test_support.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {
namespace {

using Fields = std::vector<std::pair<std::string, ObjectId>>;

// Three fields of three kinds. `declared` picks which of them the class
// declares, in order, so a test can play an older or newer version of it.
class Sample : public Record {
 public:
  static constexpr ObjectType kType = 3;

  // The count follows `declared`, so it agrees with the number of fields that
  // InitializeRecordFields adds.
  int GetRecordFieldCount() const override { return static_cast<int>(declared.size()); }
  void InitializeRecordFields(int& fieldCount) override {
    for (const std::string& name : declared)
      AddRecordField(name.c_str(), FieldNamed(name), fieldCount);
  }
  // Runs during a load for a declared field without a saved entry; by then the field already has
  // its id. Returning false makes the load fail, and dropping the retired field here is what lets
  // an older list load.
  bool InitializeMissingRecordOnLoad(Object& field) override {
    missing.push_back(field.GetObjectId());
    if (dropRetired) RemoveRecordField("retired");
    return initializesMissing;
  }

  // A name other than the first three falls through to `retired`, so two unknown names would be
  // given the same object.
  Object& FieldNamed(const std::string& name) {
    if (name == "number") return number;
    if (name == "name") return text;
    if (name == "tags") return tags;
    return retired;
  }

  // Must be set before the fields are initialized, by construction or by a load, as that is when
  // it is read.
  std::vector<std::string> declared{"number", "name", "tags"};
  bool initializesMissing = true;
  bool dropRetired = false;
  std::vector<ObjectId> missing;
  Boxed<int, 5> number;
  Boxed<std::string, 5> text;
  Set<int> tags;
  Boxed<int, 5> retired;
};

Fields FieldsOf(const Record& record) {
  Fields fields;
  for (const Record::Field& field : record.GetFields())
    fields.emplace_back(field.name.c_str(), field.id);
  return fields;
}

// Writes the entries as given, in order, without checking them; zero, negative and repeated ids
// are needed for the damaged lists.
Protocol::Value Cell(const Fields& fields) {
  Protocol::Value cell;
  for (const auto& [name, id] : fields) {
    Protocol::Record::Entry* entry = cell.AddExtension(Protocol::Record::record_fields);
    entry->set_field(name);
    entry->set_value(id);
  }
  return cell;
}

class RecordTest : public ::testing::Test {
 protected:
  RecordTest() {
    // The allocator reads declared_ when it is called, not when it is registered, so a later
    // change of declared_ affects the next record.
    store_.RegisterAllocator(Sample::kType, [this] {
      auto record = std::make_shared<Sample>();
      record->declared = declared_;
      return record;
    });
  }

  // A record allocated anew, or recreated under `id` for a load.
  std::shared_ptr<Sample> Make(std::vector<std::string> declared, ObjectId id = 0) {
    // declared_ has to be set before AllocObject, which runs the allocator. An id of 0 asks for a
    // new record with fresh ids; another value recreates the record under that id, with its fields
    // left for LoadValue.
    declared_ = std::move(declared);
    return std::static_pointer_cast<Sample>(store_.AllocObject(Sample::kType, id));
  }

  std::vector<std::string> declared_;
  Store store_{1, "game"};
  veldrin::testing::FailedChecks checksThrow_{veldrin::testing::FailedChecks::Then::Throw};
};

TEST_F(RecordTest, ConstructionGivesTheFieldsTheIdsAfterTheRecordInDeclarationOrder) {
  auto record = Make({"number", "name", "tags"});
  // The first id of a new store is 1, so the record takes 1 and its three fields 2, 3 and 4.
  EXPECT_EQ(record->GetObjectId(), 1);
  EXPECT_EQ(FieldsOf(*record), (Fields{{"number", 2}, {"name", 3}, {"tags", 4}}));
  EXPECT_EQ(store_.FetchStaticObject(3), &record->text);
  EXPECT_STREQ(record->GetObjectClassName(), "record");
  EXPECT_EQ(record->GetObjectType(), 3);
  Protocol::Value cell;
  record->SaveValue(Persistence, &cell);
  EXPECT_EQ(cell.SerializeAsString(), Cell(FieldsOf(*record)).SerializeAsString());
  EXPECT_FALSE(cell.has_type_id());
}

// Two stores of one number in one process, as the replicas of two clients
// are: each record's fields are numbered, found and let go in the store
// that made the record, whichever of the two was made last.
TEST_F(RecordTest, TwoStoresOfOneNumberKeepToTheirOwnRecordsFields) {
  Store second(1, "game");
  second.RegisterAllocator(Sample::kType, [] { return std::make_shared<Sample>(); });
  auto mine = Make({"number", "name", "tags"});
  // Uses up id 1, so the second store's record becomes 2 and its fields 3, 4 and 5. Id 3 then
  // names the text in one store and the number in the other, and a lookup in the wrong store would
  // show.
  second.GetNextObjectId();  // the second store's ids run ahead
  auto theirs = std::static_pointer_cast<Sample>(second.AllocObject(Sample::kType));
  EXPECT_EQ(FieldsOf(*mine), (Fields{{"number", 2}, {"name", 3}, {"tags", 4}}));
  EXPECT_EQ(FieldsOf(*theirs), (Fields{{"number", 3}, {"name", 4}, {"tags", 5}}));
  EXPECT_EQ(store_.FetchStaticObject(3), &mine->text);
  EXPECT_EQ(second.FetchStaticObject(3), &theirs->number);
  EXPECT_EQ(&mine->text.GetStore(), &store_);
  EXPECT_EQ(&theirs->text.GetStore(), &second);

  mine->number = 7;
  EXPECT_EQ(*mine->number, 7);
  mine.reset();
  // Destroying the first record must unregister its fields in its own store only; the second store
  // still has its own object under id 3.
  EXPECT_EQ(store_.FetchStaticObject(3), nullptr);
  EXPECT_EQ(second.FetchStaticObject(3), &theirs->number);
  EXPECT_EQ(second.FetchStaticObject(5), &theirs->tags);
}

TEST_F(RecordTest, ALoadedRecordKeepsItsSavedIdsAndLaterLoadsChangeNothing) {
  // The saved order differs from the declared one on purpose: the field list has to follow the
  // saved order.
  const Protocol::Value cell = Cell({{"tags", 40}, {"number", 20}, {"name", 30}});
  auto record = Make({"number", "name", "tags"}, 10);
  record->LoadValue(Persistence, cell);
  EXPECT_EQ(FieldsOf(*record), (Fields{{"tags", 40}, {"number", 20}, {"name", 30}}));
  EXPECT_EQ(store_.FetchStaticObject(20), &record->number);
  EXPECT_TRUE(record->missing.empty());
  // A record that already has its fields ignores the list of a later load, so number keeps 20 and
  // does not move to 99.
  record->LoadValue(Persistence, Cell({{"number", 99}}));
  EXPECT_EQ(FieldsOf(*record), (Fields{{"tags", 40}, {"number", 20}, {"name", 30}}));
  // An empty list loads into a record without fields.
  auto empty = Make({}, 11);
  empty->LoadValue(Persistence, Protocol::Value());
  EXPECT_TRUE(empty->GetFields().empty());
}

TEST_F(RecordTest, AFieldTheSavedListLacksIsAddedWithAFreshId) {
  auto record = Make({"number", "name", "tags"}, 10);
  record->LoadValue(Persistence, Cell({{"number", 20}, {"name", 30}}));
  // Read back from the field, since the test leaves open which id the store hands out.
  const ObjectId fresh = record->tags.GetObjectId();
  EXPECT_EQ(FieldsOf(*record), (Fields{{"number", 20}, {"name", 30}, {"tags", fresh}}));
  EXPECT_EQ(record->missing, (std::vector<ObjectId>{fresh}));
}

// A damaged saved list is refused before any field is touched, so no field
// is registered over another object.
TEST_F(RecordTest, ADamagedSavedFieldListFailsTheLoadAndChangesNothing) {
  struct Case {
    const char* name;
    Fields saved;
    const char* error;
  };
  // In several cases the first entry is valid and the second is not, so a load that registered
  // fields while still checking would leave id 20 behind.
  const Case cases[] = {
      {"zero id", {{"number", 0}}, "record 10 field \"number\" has the invalid id 0"},
      {"negative id", {{"name", -4}}, "record 10 field \"name\" has the invalid id -4"},
      {"repeated id",
       {{"number", 20}, {"name", 20}},
       "record 10 field \"name\" has the repeated id 20"},
      {"another object's id",
       {{"number", 20}, {"name", 5}},
       "record 10 field \"name\" has the id of another object, 5"},
      {"the record's own id",
       {{"number", 10}},
       "record 10 field \"number\" has the id of another object, 10"},
      {"repeated name",
       {{"number", 20}, {"number", 21}},
       "record 10 field \"number\" has a repeated name, id 21"},
  };
  // Occupies id 5, which one of the cases then claims for a field.
  auto other = Make({"number"}, 5);
  const Fields otherFields = FieldsOf(*other);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record under id 10 for each case; the previous one was released at the end of its
    // round, which frees the id.
    auto record = Make({"number", "name", "tags"}, 10);
    try {
      record->LoadValue(Persistence, Cell(c.saved));
      ADD_FAILURE() << "the load did not fail";
    } catch (const core::Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_TRUE(record->GetFields().empty());
    EXPECT_EQ(store_.FetchStaticObject(5), other.get());
    EXPECT_EQ(FieldsOf(*other), otherFields);
    // Id 20 appears in three of the lists as a usable id, yet must stay unregistered after the
    // failed load.
    EXPECT_EQ(store_.FetchStaticObject(20), nullptr);
  }
}

TEST_F(RecordTest, AMissingFieldTheClassCannotSetFailsTheLoad) {
  auto record = std::make_shared<Sample>();
  // With this flag off the class answers false when asked about tags, the one declared field that
  // the saved list lacks.
  record->initializesMissing = false;
  record->SetObjectMetadata(10, store_);
  store_.RegisterObject(*record);
  try {
    record->LoadValue(Persistence, Cell({{"number", 20}, {"name", 30}}));
    FAIL();
  } catch (const core::Exception& e) {
    EXPECT_STREQ(e.what(), "record 10 has no saved field \"tags\"");
  }
  // The field was given its id and registered before the class was asked.
  EXPECT_EQ(store_.FetchStaticObject(record->tags.GetObjectId()), &record->tags);
}

TEST_F(RecordTest, ASavedFieldTheClassNoLongerDeclaresFailsTheLoadUnlessDropped) {
  const Protocol::Value old = Cell({{"number", 20}, {"retired", 25}, {"name", 30}});
  {
    // This class declares two of the three saved fields. The load matches number and name, finds
    // that retired was never claimed, and fails with 3 expected against 2 initialized.
    auto record = Make({"number", "name"}, 10);
    try {
      record->LoadValue(Persistence, old);
      FAIL();
    } catch (const core::Exception& e) {
      EXPECT_STREQ(e.what(), "record 10 expected 3 fields, but initialized 2");
    }
  }
  // A newer class that drops the retired field when it meets its new one.
  auto record = std::make_shared<Sample>();
  // The default declaration includes tags, which the old list lacks. Meeting it triggers the hook
  // that removes "retired", after which number, name and tags are left and the counts agree.
  record->dropRetired = true;
  record->SetObjectMetadata(11, store_);
  store_.RegisterObject(*record);
  record->LoadValue(Persistence, old);
  EXPECT_EQ(FieldsOf(*record),
            (Fields{{"number", 20}, {"name", 30}, {"tags", record->tags.GetObjectId()}}));
}

TEST_F(RecordTest, AFieldDeclaredTwiceFailsTheUniquenessCheck) {
  class Twice : public Record {
   public:
    void InitializeRecordFields(int& fieldCount) override {
      AddRecordField("a", first, fieldCount);
      // The second field uses a name that is already taken, so the check fails here and throws out
      // of ConstructObject.
      AddRecordField("a", second, fieldCount);
    }
    Boxed<int, 5> first, second;
  };
  Twice record;
  record.SetObjectMetadata(store_.GetNextObjectId(), store_);
  store_.RegisterObject(record);
  try {
    record.ConstructObject();
    FAIL();
  } catch (const veldrin::testing::FailedCheck& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  "Assertion Failed: FieldIsUnique(name, field)(source/dm/record:", 0),
              0u)
        << e.what();
  }
}

TEST_F(RecordTest, DebugTextIndentsEachFieldUnderItsName) {
  auto record = Make({"number", "name"});
  record->number = 5;
  std::ostringstream expected, numberText, nameText;
  // Each field is written to a dump of its own. A shared one would remember the fields as visited
  // and shorten their text the second time.
  DbgInfo numberInfo(numberText), nameInfo(nameText);
  record->number.GetDbgInfo(numberInfo);
  record->text.GetDbgInfo(nameInfo);
  expected << "[record id:1:1 modified:" << record->GetLastModified() << "] {\n"
           << "   \"number\" : " << numberText.str() << ",\n"
           << "   \"name\" : " << nameText.str() << "\n"
           << "}";
  std::ostringstream os;
  DbgInfo info(os);
  record->GetDbgInfo(info);
  EXPECT_EQ(os.str(), expected.str());
  // Already written in this dump: the header alone.
  std::ostringstream again;
  DbgInfo seen(again);
  // Marking the number as visited beforehand makes its part a bare header, while the record around
  // it is still written.
  seen.visited.insert(record->number.GetObjectId());
  record->GetDbgInfo(seen);
  EXPECT_NE(again.str().find("\"number\" : [boxed id:1:2 visited ...],"), std::string::npos)
      << again.str();
}

}  // namespace
}  // namespace veldrin::dm
