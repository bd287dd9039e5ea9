/*
 * Checks a set that holds each element once in an array: which order the array takes, when the
 * store is told of a change, and how the content is saved and loaded. The fixture attaches one set
 * to a store and copies the set's array at each notice, so a test can tell whether the notice came
 * before or after the change. Values, shared references and weak references are covered in turn.
 * The weak ones need rules of their own, because their objects can die while the set holds them.
 */
#include "dm/set.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/exception.h"
#include "dm/set_impl.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "dm/tests/test_support.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {
namespace {

using testing::Probe;
using JsonBox = Boxed<json::Node, 1027>;
// No record holds a set of weak references yet; probes stand in for entities.
using WeakProbeSet = Set<std::weak_ptr<Probe>>;

// A store with one attached set of T, and the set's contents at each change
// notice the store gives.
template <typename T>
class Fixture {
 public:
  Fixture() {
    // The set needs its id and its store before it is registered, and the trace comes last, so
    // `seen` starts out empty.
    set.SetObjectMetadata(store.GetNextObjectId(), store);
    store.RegisterObject(set);
    storeTrace = store.TraceStore();
    storeTrace->OnModified([this](ObjectId id) {
      // The store reports its other objects here too, so the id is checked. The array is copied at
      // the moment of the notice, which is what lets the tests see its timing.
      if (id == set.GetObjectId()) seen.push_back(set.GetContainer());
    });
  }

  // Destruction runs upwards from the last member, so the trace and the set are gone before the
  // store they belong to.
  Store store{1, "game"};
  Set<T> set;
  std::shared_ptr<StoreTrace> storeTrace;
  std::vector<std::vector<T>> seen;
};

using Texts = std::vector<std::string>;

// Puts additions and removals into one update cell, loads it as a replicated change and returns
// the resulting array.
Texts Load(Fixture<std::string>& f, const Texts& added, const Texts& removed) {
  Protocol::Value cell;
  Protocol::Set::Update* update = cell.MutableExtension(Protocol::Set::extension);
  for (const std::string& text : added) update->add_added()->SetExtension(Protocol::string, text);
  for (const std::string& text : removed)
    update->add_removed()->SetExtension(Protocol::string, text);
  f.set.LoadValue(Replication, cell);
  return f.set.GetContainer();
}

TEST(SetTest, EveryTypeIsASetOfTypeOne) {
  Set<int> numbers;
  Set<SharedJsonBox> documents;
  EXPECT_STREQ(numbers.GetObjectClassName(), "set");
  EXPECT_STREQ(Set<std::string>::GetObjectClassNameStatic(), "set");
  EXPECT_EQ(documents.GetObjectType(), 1);
  EXPECT_EQ(Set<int>::GetObjectTypeStatic(), 1);
}

TEST(SetTest, InsertTellsTheStoreBeforeTheElementIsThereAndOnlyOnce) {
  Fixture<std::string> f;
  f.set.Insert("a");
  f.set.Insert("b");
  // The stamp is taken before the repeated insertion. Finding it unchanged shows that a duplicate
  // does not count as a modification.
  const int32_t stamp = f.set.GetLastModified();
  f.set.Insert("a");
  EXPECT_EQ(f.set.GetLastModified(), stamp);
  EXPECT_EQ(f.set.GetContainer(), (Texts{"a", "b"}));
  // The notice for "a" sees an empty array and the one for "b" sees only "a": the store hears of
  // an insertion before the element is in.
  EXPECT_EQ(f.seen, (std::vector<Texts>{{}, {"a"}}));
  EXPECT_TRUE(f.set.Contains("b"));
  EXPECT_FALSE(f.set.Contains("c"));
}

TEST(SetTest, RemoveFillsTheGapWithTheLastAndTellsTheStoreAfterwards) {
  Fixture<std::string> f;
  for (const char* text : {"a", "b", "c", "d"}) f.set.Insert(text);
  f.seen.clear();
  f.set.Remove("b");
  // "d", the last element, moves into the place of "b" and the array shrinks by one. The single
  // notice already sees the finished array, the reverse of an insertion.
  EXPECT_EQ(f.set.GetContainer(), (Texts{"a", "d", "c"}));
  EXPECT_EQ(f.seen, (std::vector<Texts>{{"a", "d", "c"}}));
  const int32_t stamp = f.set.GetLastModified();
  // Removing an absent value is silent: neither the stamp nor the number of notices moves.
  f.set.Remove("x");
  EXPECT_EQ(f.set.GetLastModified(), stamp);
  EXPECT_EQ(f.seen.size(), 1u);
}

TEST(SetTest, ClearRemovesFromTheEndOneNoticeEach) {
  Fixture<std::string> f;
  for (const char* text : {"a", "b", "c"}) f.set.Insert(text);
  f.seen.clear();
  f.set.Clear();
  EXPECT_TRUE(f.set.IsEmpty());
  // Each notice follows its removal, so the three see two, one and no elements. Working from the
  // end means that no gap has to be filled.
  EXPECT_EQ(f.seen, (std::vector<Texts>{{"a", "b"}, {"a"}, {}}));
}

TEST(SetTest, SharedPointersAreEqualWhenTheyShareTheObject) {
  Fixture<SharedJsonBox> f;
  auto box = std::make_shared<JsonBox>();
  f.set.Insert(box);
  f.set.Insert(SharedJsonBox(box));
  f.set.Insert(nullptr);
  f.set.Insert(nullptr);
  // One box and one null. A second pointer to the same box counts as a duplicate, and null is an
  // element like others, held once.
  EXPECT_EQ(f.set.GetSize(), 2u);
  f.set.Remove(box);
  EXPECT_EQ(f.set.GetContainer(), std::vector<SharedJsonBox>{nullptr});
}

TEST(SetTest, SavesEveryElementAsAnAdditionInArrayOrder) {
  Fixture<int> f;
  Protocol::Value empty;
  f.set.SaveValue(Persistence, &empty);
  // Even an empty set writes its extension, so a reader can tell an empty set from a cell that
  // holds no set.
  EXPECT_TRUE(empty.HasExtension(Protocol::Set::extension));
  EXPECT_EQ(empty.GetExtension(Protocol::Set::extension).added_size(), 0);

  for (int n : {3, 1, 2}) f.set.Insert(n);
  Protocol::Value cell;
  f.set.SaveValue(Persistence, &cell);
  const Protocol::Set::Update& update = cell.GetExtension(Protocol::Set::extension);
  std::vector<int> added;
  for (const Protocol::Value& element : update.added()) {
    // Element cells carry the bare value without a type id.
    EXPECT_FALSE(element.has_type_id());
    added.push_back(element.GetExtension(Protocol::integer));
  }
  EXPECT_EQ(added, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(update.contents_size(), 0);
  EXPECT_EQ(update.removed_size(), 0);
}

TEST(SetTest, LoadingAddsThenRemovesAndKeepsTheRest) {
  Fixture<std::string> f;
  for (const char* text : {"1", "2", "3"}) f.set.Insert(text);
  f.seen.clear();
  // "1" is already there, so only "4" is appended, giving 1, 2, 3, 4. Removing "2" then moves "4"
  // into its place. That makes two notices: one before the addition, one after the removal.
  EXPECT_EQ(Load(f, {"1", "4"}, {"2"}), (Texts{"1", "4", "3"}));
  EXPECT_EQ(f.seen, (std::vector<Texts>{{"1", "2", "3"}, {"1", "4", "3"}}));

  // Neither values under `contents` nor a cell without the set extension change the set or cause a
  // notice.
  Protocol::Value contentsOnly;
  contentsOnly.MutableExtension(Protocol::Set::extension)
      ->add_contents()
      ->SetExtension(Protocol::string, "9");
  f.set.LoadValue(Replication, contentsOnly);
  f.set.LoadValue(Replication, Protocol::Value());
  EXPECT_EQ(f.set.GetContainer(), (Texts{"1", "4", "3"}));
  EXPECT_EQ(f.seen.size(), 2u);
}

TEST(SetTest, ReferencesLoadThroughTheStoreAndUnknownIdsAsEmptyInAnUpdate) {
  Fixture<SharedJsonBox> f;
  f.store.RegisterAllocator(JsonBox::GetObjectTypeStatic(),
                            [] { return std::make_shared<JsonBox>(); });
  const std::shared_ptr<JsonBox> box = f.store.AllocObject<JsonBox>();
  f.set.Insert(box);
  Protocol::Value cell;
  f.set.SaveValue(Persistence, &cell);

  Set<SharedJsonBox> copy;
  copy.SetObjectMetadata(f.store.GetNextObjectId(), f.store);
  f.store.RegisterObject(copy);
  Protocol::Set::Update* update = cell.MutableExtension(Protocol::Set::extension);
  // Added behind the box's own reference. In an update, id 0 and the unknown 999 both load as
  // null, and the three nulls collapse into a single element.
  for (ObjectId id : {0, 0, 999})
    update->add_added()->SetExtension(Protocol::Ref::ref_object_id, id);
  copy.LoadValue(Replication, cell);
  EXPECT_EQ(copy.GetContainer(), (std::vector<SharedJsonBox>{box, nullptr}));
  // A save holds every object it names.
  Set<SharedJsonBox> saved;
  saved.SetObjectMetadata(f.store.GetNextObjectId(), f.store);
  f.store.RegisterObject(saved);
  // The very cell that was accepted as an update throws when it is read as a save.
  EXPECT_THROW(saved.LoadValue(Persistence, cell), core::Exception);
}

TEST(SetTest, DebugTextListsTheElementsIndented) {
  Fixture<std::string> f;
  std::ostringstream empty;
  DbgInfo emptyInfo(empty);
  f.set.GetDbgInfo(emptyInfo);
  const std::string header = "[set id:1:" + std::to_string(f.set.GetObjectId()) + " modified:";
  EXPECT_EQ(empty.str(), header + "0] [\n]");

  f.set.Insert("a");
  f.set.Insert("b");
  std::ostringstream os;
  DbgInfo info(os);
  f.set.GetDbgInfo(info);
  // Elements are indented by three spaces, with a comma after each but the last.
  EXPECT_EQ(os.str(), header + std::to_string(f.set.GetLastModified()) + "] [\n   a,\n   b\n]");
  std::ostringstream size;
  f.set.WriteSizeSummary(size);
  EXPECT_EQ(size.str(), "set size:2");
}

class WeakSetTest : public ::testing::Test {
 protected:
  WeakSetTest() {
    // Alloc depends on this allocator, so it is registered before a test body runs.
    f.store.RegisterAllocator(Probe::kType, [] { return std::make_shared<Probe>(); });
  }
  std::shared_ptr<Probe> Alloc() { return f.store.AllocObject<Probe>(); }

  Fixture<std::weak_ptr<Probe>> f;
};

TEST_F(WeakSetTest, LiveReferencesAreEqualByTheirObject) {
  const std::shared_ptr<Probe> a = Alloc();
  f.set.Insert(a);
  f.set.Insert(std::weak_ptr<Probe>(a));
  EXPECT_EQ(f.set.GetSize(), 1u);
  EXPECT_TRUE(f.set.Contains(a));
  f.set.Remove(a);
  EXPECT_TRUE(f.set.IsEmpty());
  // One notice for the first insertion and one for the removal. The second weak pointer to the
  // same object counted as a duplicate.
  EXPECT_EQ(f.seen.size(), 2u);
}

TEST_F(WeakSetTest, DeadReferencesAreNeitherKeptNorFound) {
  // The shared pointer that Alloc returns is a temporary and dies at the end of this statement, so
  // the reference has expired before its first use.
  std::weak_ptr<Probe> dead = Alloc();
  for (int i = 0; i < 3; ++i) {
    f.set.Insert(dead);
    f.set.Insert(std::weak_ptr<Probe>());
  }
  EXPECT_TRUE(f.set.IsEmpty());
  EXPECT_TRUE(f.seen.empty());
  EXPECT_FALSE(f.set.Contains(dead));

  Protocol::Value cell;
  Protocol::Set::Update* update = cell.MutableExtension(Protocol::Set::extension);
  // Both ids load as empty references. A set of shared pointers would keep one null for them, but
  // this one keeps nothing.
  for (ObjectId id : {0, 999}) update->add_added()->SetExtension(Protocol::Ref::ref_object_id, id);
  f.set.LoadValue(Replication, cell);
  EXPECT_TRUE(f.set.IsEmpty());
}

TEST_F(WeakSetTest, ReferencesThatDieWhileHeldGoAtTheNextAdditionOrAClear) {
  std::shared_ptr<Probe> a = Alloc(), b = Alloc();
  const std::shared_ptr<Probe> c = Alloc();
  f.set.Insert(a);
  f.set.Insert(b);
  a.reset();
  // Removing an empty reference does not match the dead "a" and does not sweep it out either, so
  // the size stays at 2.
  f.set.Remove(std::weak_ptr<Probe>());
  EXPECT_EQ(f.set.GetSize(), 2u);
  // The insertion drops the dead "a" and adds "c". The size is 2 again, but now stands for "b" and
  // "c".
  f.set.Insert(c);
  ASSERT_EQ(f.set.GetSize(), 2u);
  EXPECT_TRUE(f.set.Contains(b));
  EXPECT_TRUE(f.set.Contains(c));

  b.reset();
  f.seen.clear();
  f.set.Clear();
  EXPECT_TRUE(f.set.IsEmpty());
  // Two entries were held, yet there is a single notice: the one for the live "c". The dead "b"
  // goes without one.
  EXPECT_EQ(f.seen.size(), 1u);
}

}  // namespace
}  // namespace veldrin::dm
