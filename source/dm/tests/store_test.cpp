/*
 * Checks how a store hands out, lists, finds and forgets its objects, and how stores themselves
 * are looked up by number. The fixture owns one store, numbered 1 and named "game", and allocates
 * probes in it; the other tests build stores of their own. Two kinds of listed object recur:
 * allocated ones, owned by shared pointers and found by the shared fetches, and objects given an
 * id and registered by hand, which of the fetches only FetchStaticObject finds. Failures are
 * observed through captured log messages, exceptions and recorded failed checks, so those helpers
 * must be in place before the call they watch.
 */
#include "dm/store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/caching_allocator.h"
#include "core/log.h"
#include "core/tests/failed_checks.h"
#include "core/tests/log_file.h"
#include "dm/store_trace.h"
#include "dm/tests/test_support.h"

namespace veldrin::dm {
namespace {

using testing::Probe;
using veldrin::testing::FailedCheck;
using veldrin::testing::FailedChecks;

// A class of its own that a probe is not: typed fetches of a probe as it fail.
struct Other : Probe {
  static constexpr int GetObjectTypeStatic() { return 3002; }
  static constexpr const char* GetObjectClassNameStatic() { return "other"; }
};

// Compares only the end of each message, so whatever a log line carries ahead of its text does not
// matter, but anything after it makes the match fail.
bool HasMessage(const std::vector<std::string>& messages, const std::string& text) {
  for (const std::string& m : messages) {
    // The size test must come first: for a message shorter than the text the unsigned subtraction
    // would wrap, and compare would throw std::out_of_range for a position past the end.
    if (m.size() >= text.size() && m.compare(m.size() - text.size(), text.size(), text) == 0)
      return true;
  }
  return false;
}

// gtest builds a fresh fixture for each test, so the id counter starts at 1 every time and the
// literal ids below do not depend on the order of the tests.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    // The factory only makes the probe; its id and its entry in the store come from AllocObject.
    // The type is taken from here on, and registering it a second time fails a check.
    store_.RegisterAllocator(Probe::kType, [] { return std::make_shared<Probe>(); });
  }
  // Id 0 asks for the next id of the counter. Another value is used as given and leaves the
  // counter where it was.
  std::shared_ptr<Probe> Alloc(ObjectId id = 0) { return store_.AllocObject<Probe>(id); }

  Store store_{1, "game"};
};

TEST_F(StoreTest, FreshAllocationTakesTheNextIdAndIsConstructed) {
  auto first = Alloc();
  EXPECT_EQ(first->GetObjectId(), 1);
  EXPECT_EQ(first->constructed, 1);
  // GetNextObjectId takes the id it returns, so 2 is spent by this check. Other tests use the same
  // call to get ids for objects they register by hand.
  EXPECT_EQ(store_.GetNextObjectId(), 2);
}

TEST_F(StoreTest, AllocationWithAGivenIdKeepsTheCounterAndIsNotConstructed) {
  // A given id skips the construction step, so `constructed` stays 0. The next probe without an id
  // still gets 1, not 58.
  auto recreated = Alloc(57);
  EXPECT_EQ(recreated->GetObjectId(), 57);
  EXPECT_EQ(recreated->constructed, 0);
  EXPECT_EQ(Alloc()->GetObjectId(), 1);
  EXPECT_EQ(store_.FetchStaticObject(57), recreated.get());
  EXPECT_EQ(store_.FetchObject(57), recreated);
}

TEST_F(StoreTest, RegisteringAnIdTwiceThrowsAndKeepsTheFirst) {
  auto first = Alloc(5);
  Probe second;
  // This gives the probe its id and store but does not list it; only RegisterObject does. Two
  // objects can therefore carry id 5, and the clash shows at the registration.
  second.SetObjectMetadata(5, store_);
  try {
    store_.RegisterObject(second);
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    // The whole text is compared, spacing included, so rewording the exception means changing this
    // line too.
    EXPECT_STREQ(e.what(), "data mode object 5being registered twice.");
  }
  EXPECT_EQ(store_.FetchStaticObject(5), first.get());
  // `second` was never entered, so it must not evict the first when it dies.
}

// An allocated object is entered once for its registration and becomes
// dynamic there, also when a registration callback allocates or destroys
// others meanwhile: on pages of their own and beyond the paged ids, where
// the table rehashes.
TEST_F(StoreTest, AnAllocatedObjectIsDynamicWhateverItsRegistrationCallbacksDo) {
  struct Case {
    const char* name;
    ObjectId id;
    bool traced;
  };
  // This is 16777216, the first id that the cases treat as beyond the pages. Adding 5 or 300 gives
  // an unheard and a traced case on that side.
  const ObjectId far = ObjectId{1} << 24;
  const Case cases[] = {
      {"paged, unheard", 5, false},
      {"paged, the callback fills other pages", 300, true},
      {"beyond the pages, unheard", far + 5, false},
      {"beyond the pages, the callback rehashes them", far + 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store store{2, "game"};
    store.RegisterAllocator(Probe::kType, [] { return std::make_shared<Probe>(); });
    std::vector<std::shared_ptr<Object>> others;
    std::shared_ptr<StoreTrace> trace;
    std::vector<ObjectId> alloced;
    if (c.traced) {
      trace = store.TraceStore();
      trace->OnRegistered([&](Object* obj) {
        // The allocations below fire this same callback. Without the return for other ids it would
        // call itself again for each of them and try to register the same ids over again.
        if (obj->GetObjectId() != c.id) return;
        for (ObjectId other = 1; other <= 200; ++other) {
          // The two ids of a turn never clash with those of another: for c.id 300 the first kind
          // runs 556, 812 and so on in steps of 256, the second 301 to 500, and the multiples of
          // 256 start above the largest small offset, 200.
          others.push_back(store.AllocObject(Probe::kType, c.id + other * 256));
          others.push_back(store.AllocObject(Probe::kType, c.id + other));
        }
        // The loop pushed 400 objects in pairs, so this destroys both objects of turns 1 to 50
        // while the outer registration is still under way. 300 stay alive.
        others.erase(others.begin(), others.begin() + 100);
      });
      trace->OnAlloced(
          [&](const std::shared_ptr<Object>& obj) { alloced.push_back(obj->GetObjectId()); });
    }
    const std::shared_ptr<Object> obj = store.AllocObject(Probe::kType, c.id);
    EXPECT_EQ(store.FetchStaticObject(c.id), obj.get());
    EXPECT_EQ(store.FetchObject(c.id), obj);
    EXPECT_TRUE(store.HasDynamicObject(c.id));
    // In the traced cases this is 1 + 300 = 301, so the destroyed ones must have left the table as
    // well. In the unheard cases `others` is empty and the count is 1.
    EXPECT_EQ(store.GetObjectCount(), 1 + others.size());
    for (const auto& other : others) {
      EXPECT_EQ(store.FetchObject(other->GetObjectId()), other) << other->GetObjectId();
    }
    if (c.traced) {
      ASSERT_FALSE(alloced.empty());
      EXPECT_EQ(alloced.back(), c.id) << "told of its allocation after the others";
    }
  }
}

TEST_F(StoreTest, DestroyedObjectsLeaveTheStore) {
  // This handle is the sole owner, so the reset below runs the destructor at once, and the object
  // takes itself out of the store without a call from the test.
  auto box = Alloc();
  const ObjectId id = box->GetObjectId();
  std::weak_ptr<Probe> watch = box;
  box.reset();
  EXPECT_EQ(store_.FetchStaticObject(id), nullptr);
  EXPECT_EQ(store_.FetchObject(id), nullptr);
  EXPECT_FALSE(store_.HasDynamicObject(id));
  EXPECT_EQ(store_.GetObjectCount(), 0u);
}

TEST_F(StoreTest, AnObjectUnregisteredWhileAliveLeavesAtOnceAndDiesQuietly) {
  // Failed checks are collected here and do not stop the test, which lets it assert at the end
  // that the deaths raised none.
  FailedChecks checks;
  auto box = Alloc();
  const ObjectId id = box->GetObjectId();
  store_.UnregisterObject(*box);
  EXPECT_EQ(store_.FetchStaticObject(id), nullptr);
  EXPECT_EQ(store_.GetObjectCount(), 0u);
  // A newer object under the same id is not the old one's to evict.
  auto newer = Alloc(id);
  box.reset();
  // The streamed texts[0] is evaluated only when the expectation fails, that is, when there is at
  // least one text, so indexing the vector is fine when it is empty.
  EXPECT_TRUE(checks.texts.empty()) << checks.texts[0];
  EXPECT_EQ(store_.FetchStaticObject(id), newer.get());
  // Registered again, it leaves again when it dies.
  store_.UnregisterObject(*newer);
  store_.RegisterObject(*newer);
  newer.reset();
  EXPECT_EQ(store_.FetchStaticObject(id), nullptr);
  EXPECT_TRUE(checks.texts.empty()) << checks.texts[0];
}

TEST_F(StoreTest, OnlyAllocatedObjectsAreFetchedByIdAsShared) {
  // A registered member object that the store did not allocate.
  Probe member;
  // The id comes from the counter so that the allocation further down cannot be given the same
  // one.
  member.SetObjectMetadata(store_.GetNextObjectId(), store_);
  store_.RegisterObject(member);
  EXPECT_EQ(store_.FetchStaticObject(member.GetObjectId()), &member);
  EXPECT_EQ(store_.FetchObject(member.GetObjectId()), nullptr);
  EXPECT_FALSE(store_.HasDynamicObject(member.GetObjectId()));

  auto dynamic = Alloc();
  EXPECT_TRUE(store_.HasDynamicObject(dynamic->GetObjectId()));
  EXPECT_EQ(store_.FetchObject(dynamic->GetObjectId()), dynamic);
}

TEST_F(StoreTest, TypedFetchChecksTheClassAndLogsAMismatch) {
  veldrin::testing::LogFile log;
  auto probe = Alloc();
  const ObjectId id = probe->GetObjectId();

  EXPECT_EQ(store_.FetchObject<Probe>(id), probe);
  // Id 0 and an id nobody holds yield null without a log line. Only an object that exists but has
  // the wrong class is worth a message, as the fetch as Other shows.
  EXPECT_EQ(store_.FetchObject<Probe>(0), nullptr);
  EXPECT_EQ(store_.FetchObject<Probe>(999), nullptr);
  EXPECT_FALSE(HasMessage(log.Messages(), "className: probe"));

  EXPECT_EQ(store_.FetchObject<Other>(id), nullptr);
  // The number and name in the message come from the static functions of the requested class, here
  // 3002 and "other", not from the object that was found.
  EXPECT_TRUE(HasMessage(log.Messages(), "unable to convert object " + std::to_string(id) +
                                             " to shared_ptr of type: 3002 className: other"));
}

TEST_F(StoreTest, TypedFetchSharesOwnership) {
  auto probe = Alloc();
  std::weak_ptr<Probe> watch = probe;
  // The fetched pointer joins the ownership of the first one: the probe survives the first reset
  // and dies at the second, which a pointer with an owner of its own could not give.
  auto fetched = store_.FetchObject<Probe>(probe->GetObjectId());
  probe.reset();
  EXPECT_FALSE(watch.expired());
  fetched.reset();
  EXPECT_TRUE(watch.expired());
}

TEST_F(StoreTest, TypedFetchByPointerFindsWhatTheSharedFetchFinds) {
  veldrin::testing::LogFile log;
  auto probe = Alloc();
  const ObjectId id = probe->GetObjectId();
  Probe member;
  member.SetObjectMetadata(store_.GetNextObjectId(), store_);
  store_.RegisterObject(member);

  EXPECT_EQ(store_.FetchObjectPtr<Probe>(id), probe.get());
  EXPECT_EQ(probe.use_count(), 1) << "no reference taken";
  // The member is registered under a real id, yet both typed fetches treat it like the unused 999,
  // so a raw pointer fetch is no way around the rule that only allocated objects are handed out.
  for (ObjectId missing : {0, 999, member.GetObjectId()}) {
    EXPECT_EQ(store_.FetchObjectPtr<Probe>(missing), nullptr) << missing;
    EXPECT_EQ(store_.FetchObject<Probe>(missing), nullptr) << missing;
  }
  EXPECT_EQ(store_.FetchObjectPtr<Other>(id), nullptr);
  EXPECT_TRUE(HasMessage(log.Messages(), "unable to convert object " + std::to_string(id) +
                                             " to shared_ptr of type: 3002 className: other"));
}

// A second base laid out ahead of the object part, so that a reference to
// the whole object points elsewhere than its Object. Its destructor may
// fetch its own id, while the store still lists it but it is dying.
struct Tagged {
  // The virtual destructor gives this base a vtable pointer and, with `tag`, a size of its own,
  // which pushes the probe part to a later address within TaggedProbe.
  virtual ~Tagged() = default;
  int tag = 41;
};
struct TaggedProbe : Tagged, Probe {
  static constexpr ObjectType kType = 3003;
  static constexpr int GetObjectTypeStatic() { return kType; }
  static constexpr const char* GetObjectClassNameStatic() { return "tagged"; }
  const char* GetObjectClassName() const override { return "tagged"; }
  ObjectType GetObjectType() const override { return kType; }
  ~TaggedProbe() override {
    // Null means that the test did not ask for the dying fetches. A test that does must set
    // `store` as well, since it is used without a check.
    if (!fetchWhenDying) return;
    const ObjectId id = GetObjectId();
    // The body runs before the base destructors, so the id is still readable and the entry still
    // listed. The last owner is already gone, though, so the two typed fetches have nothing to
    // share or hand out.
    fetchWhenDying->push_back(store->FetchObject<TaggedProbe>(id) != nullptr);
    fetchWhenDying->push_back(store->FetchObjectPtr<TaggedProbe>(id) != nullptr);
    fetchWhenDying->push_back(store->FetchStaticObject(id) == this);
  }

  Store* store = nullptr;
  std::vector<bool>* fetchWhenDying = nullptr;
};

// Ids at the edges of the table's pages and beyond them, made with the
// store's own allocator.
TEST_F(StoreTest, TypedFetchHandsOverOneReferenceToTheWholeObject) {
  veldrin::testing::LogFile log;
  store_.RegisterAllocator<TaggedProbe>();
  for (ObjectId id : {1, 255, 256, 257, 511, 512, (1 << 24) - 1, 1 << 24, INT32_MAX, -7}) {
    SCOPED_TRACE(id);
    // `made` dies at the end of each turn. That keeps 255, 256 and 257 from being alive together,
    // which the neighbour checks below rely on.
    const std::shared_ptr<TaggedProbe> made = store_.AllocObject<TaggedProbe>(id);
    // Compared as raw addresses on purpose: comparing the two pointers directly would convert one
    // to the other's type, adjust the offset and call them equal.
    ASSERT_NE(static_cast<const void*>(made.get()),
              static_cast<const void*>(static_cast<Object*>(made.get())));
    EXPECT_EQ(made.use_count(), 1);

    std::shared_ptr<TaggedProbe> whole = store_.FetchObject<TaggedProbe>(id);
    EXPECT_EQ(whole, made);
    EXPECT_EQ(whole->tag, 41);
    // Neither pointer orders before the other only if both share one control block. Equal
    // addresses alone would not show that.
    EXPECT_FALSE(whole.owner_before(made) || made.owner_before(whole)) << "one owner";
    EXPECT_EQ(made.use_count(), 2);

    // A base class is found by a search of the class hierarchy.
    std::shared_ptr<Probe> base = store_.FetchObject<Probe>(id);
    EXPECT_EQ(base.get(), static_cast<Probe*>(made.get()));
    EXPECT_EQ(made.use_count(), 3);
    EXPECT_EQ(store_.FetchObject<Other>(id), nullptr);
    EXPECT_EQ(made.use_count(), 3) << "a refused fetch keeps no reference";
    EXPECT_TRUE(HasMessage(log.Messages(), "unable to convert object " + std::to_string(id) +
                                               " to shared_ptr of type: 3002 className: other"));
    // Wrapping at the top, as ids do.
    for (uint32_t step : {~0u, 1u}) {
      // The sum is done unsigned because signed overflow is undefined. Adding ~0u steps back by
      // one, so id 1 gives 0 and is skipped, and INT32_MAX plus 1 wraps to the smallest id.
      const ObjectId neighbour = static_cast<ObjectId>(static_cast<uint32_t>(id) + step);
      if (neighbour == 0) continue;
      EXPECT_EQ(store_.FetchObject<TaggedProbe>(neighbour), nullptr) << neighbour;
    }
    base.reset();
    whole.reset();
    EXPECT_EQ(made.use_count(), 1);
  }
}

TEST_F(StoreTest, TypedFetchFindsNoDyingObjectAndOnlyTheNewOwnerOfAReusedId) {
  veldrin::testing::LogFile log;
  store_.RegisterAllocator<TaggedProbe>();
  for (ObjectId id : {255, 256, 1 << 24}) {
    SCOPED_TRACE(id);
    // Declared ahead of `dying` so that the vector is there while the destructor writes to it.
    std::vector<bool> fetched;
    std::shared_ptr<TaggedProbe> dying = store_.AllocObject<TaggedProbe>(id);
    dying->store = &store_;
    dying->fetchWhenDying = &fetched;
    // The only owner goes here, so the destructor and its three fetches have run by the time the
    // next line reads the results.
    dying.reset();
    // Listed while it dies, but neither fetch may hand it out.
    EXPECT_EQ(fetched, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(store_.FetchObject<TaggedProbe>(id), nullptr);
    EXPECT_EQ(store_.FetchObjectPtr<TaggedProbe>(id), nullptr);

    // The id again, now for an object of another class.
    std::shared_ptr<Probe> reused = Alloc(id);
    EXPECT_EQ(store_.FetchObject<TaggedProbe>(id), nullptr);
    EXPECT_EQ(store_.FetchObjectPtr<TaggedProbe>(id), nullptr);
    // The id is part of the text, so each turn of the loop needs a message of its own although one
    // log collects them all.
    EXPECT_TRUE(HasMessage(log.Messages(), "unable to convert object " + std::to_string(id) +
                                               " to shared_ptr of type: 3003 className: tagged"));
    EXPECT_EQ(store_.FetchObject<Probe>(id), reused);
    EXPECT_EQ(reused.use_count(), 1);
  }
}

struct AddressCase {
  const char* address;
  bool valid;        // an address of the store named "game"
  ObjectId fetched;  // 0: nothing
};

TEST_F(StoreTest, AddressesNameTheStoreAndTheId) {
  // The only object in the store, so a fetch gives either 12 or nothing. A leading zero does not
  // change the number: "012" is read as decimal 12.
  auto probe = Alloc(12);
  const AddressCase cases[] = {
      {"object://game/12", true, 12},
      {"object://game/012", true, 12},
      {"object://game/13", true, 0},
      {"object://tmp/12", false, 0},
      {"object://game/", false, 0},
      {"object://game/12x", false, 0},
      {"object://game/-12", false, 0},
      {"object://game12", false, 0},
      {"objects://game/12", false, 0},
      {" object://game/12", false, 0},
      {"object://game/a/12", false, 0},
      {"object://ga\nme/12", false, 0},
      {"", false, 0},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(store_.IsValidStoreAddress(c.address), c.valid);
    auto obj = store_.FetchObjectByAddress(c.address);
    EXPECT_EQ(obj ? obj->GetObjectId() : 0, c.fetched);
  }
}

TEST(StoreAddress, TheNameRunsToTheLastSlash) {
  Store store(3, "a/b");
  EXPECT_TRUE(store.IsValidStoreAddress("object://a/b/12"));
  // With the last slash as the divider this address names a store "a", which is not "a/b".
  EXPECT_FALSE(store.IsValidStoreAddress("object://a/12"));
}

TEST_F(StoreTest, AnIdBeyondInt32IsOutOfRange) {
  // The largest id is still in range, so it is looked up like any other and merely finds nothing.
  // One more no longer fits and throws.
  EXPECT_EQ(store_.FetchObjectByAddress("object://game/2147483647"), nullptr);
  try {
    store_.FetchObjectByAddress("object://game/2147483648");
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "stoi argument out of range");
  }
  EXPECT_THROW(store_.FetchObjectByAddress("object://game/99999999999999999999999999"),
               std::out_of_range);
  // Another store's address is refused before its number is read.
  EXPECT_EQ(store_.FetchObjectByAddress("object://tmp/99999999999999999999999999"), nullptr);
}

TEST(Stores, TheThreeStoresLiveSideBySide) {
  Store server(1, "game"), replica(2, "game"), authoring(3, "tmp");
  // Entry 0 is a filler so that a store's number is its index.
  const Store* expected[] = {nullptr, &server, &replica, &authoring};
  for (int id = 1; id <= 3; ++id) {
    EXPECT_EQ(&Store::GetStore(id), expected[id]);
    EXPECT_EQ(Store::GetStore(id).GetStoreId(), id);
  }
  Probe inReplica, inAuthoring;
  inReplica.SetObjectMetadata(7, replica);
  inAuthoring.SetObjectMetadata(7, authoring);
  replica.RegisterObject(inReplica);
  authoring.RegisterObject(inAuthoring);
  // The server and replica stores share the name "game", so the address alone does not tell them
  // apart. The object lists are separate all the same: id 7 is found in the replica and not in the
  // server.
  EXPECT_EQ(inReplica.GetObjectAddress(), "object://game/7");
  EXPECT_EQ(inAuthoring.GetObjectAddress(), "object://tmp/7");
  EXPECT_EQ(&inAuthoring.GetStore(), &authoring);
  EXPECT_EQ(server.FetchStaticObject(7), nullptr);
  EXPECT_EQ(replica.FetchStaticObject(7), &inReplica);
}

TEST(Stores, EachStorePoolsItsOwnBlocks) {
  Store server(1, "game"), replica(2, "game");
  void* block = replica.GetCachingAllocator().Allocate(48);
  EXPECT_GT(replica.GetCachingAllocator().GetTotalSize(), 0u);
  EXPECT_EQ(server.GetCachingAllocator().GetTotalSize(), 0u);
  // The block goes back to the allocator it came from, with the size it was asked for.
  replica.GetCachingAllocator().Free(block, 48);
}

TEST(Stores, AStoreIsGoneFromTheTableWhenDestroyed) {
  { Store store(2, "game"); }
  // FindStore answers null for a number without a live store, while GetStore fails a check for
  // number 0.
  EXPECT_EQ(Store::FindStore(2), nullptr);
  // An object that outlives its store has nothing to leave.
  auto orphan = std::make_unique<Probe>();
  {
    Store store(2, "game");
    orphan->SetObjectMetadata(1, store);
    store.RegisterObject(*orphan);
  }
  // The object still carries the id and the number of a store that is gone. Its destructor has to
  // notice that and not reach for the dead store.
  orphan.reset();
}

// Two live stores may share a number (a test beside a running side, a
// load beside the old world): the one made first is found until it goes,
// whichever of them goes first.
TEST(Stores, ALookUpByNumberFindsTheFirstLiveStoreOfIt) {
  for (const bool firstGoesFirst : {true, false}) {
    SCOPED_TRACE(firstGoesFirst ? "the first goes first" : "the second goes first");
    auto first = std::make_unique<Store>(2, "game");
    auto second = std::make_unique<Store>(2, "game");
    Store other(3, "tmp");
    EXPECT_EQ(Store::FindStore(2), first.get());
    if (firstGoesFirst) {
      first.reset();
      EXPECT_EQ(Store::FindStore(2), second.get());
    } else {
      second.reset();
      EXPECT_EQ(Store::FindStore(2), first.get());
    }
    EXPECT_EQ(Store::FindStore(3), &other);
    // One of the two is already empty in either order, and resetting an empty unique_ptr does
    // nothing.
    first.reset();
    second.reset();
    EXPECT_EQ(Store::FindStore(2), nullptr);
  }
}

// An object reaches the store that identified it while that one lives, even
// beside an older store of its number; past it, the live store of its
// number, also once another store has taken the dead one's slot.
TEST(Stores, AnObjectReachesItsOwnStoreWhileItLives) {
  enum class After { kOwnLives, kSlotFree, kSlotTaken };
  for (const After after : {After::kOwnLives, After::kSlotFree, After::kSlotTaken}) {
    SCOPED_TRACE(static_cast<int>(after));
    Store older(2, "game");
    Probe probe;
    auto own = std::make_unique<Store>(2, "game");
    // Only identified, not registered: the path back to the store depends on this call alone.
    probe.SetObjectMetadata(1, *own);
    std::vector<std::unique_ptr<Store>> others;
    if (after != After::kOwnLives) own.reset();
    // Slots come back in turn: with `older` in one of the 255, the rest
    // fill them all, the dead store's among them.
    if (after == After::kSlotTaken) {
      // The newcomers have number 3, so an object that took whichever store now sits in its old
      // slot would end at one of them and not at `older`.
      for (int i = 0; i < 254; ++i) others.push_back(std::make_unique<Store>(3, "tmp"));
    }
    EXPECT_EQ(&probe.GetStore(), own ? own.get() : &older);
  }
}

TEST(Stores, AnObjectNoStoreIdentifiedIsLoggedThenFailsItsCheck) {
  veldrin::testing::LogFile log;
  // Turns a failed check into a FailedCheck exception, so the test goes on and can look at the log
  // line written before it.
  FailedChecks checks(FailedChecks::Then::Throw);
  Probe probe;
  EXPECT_THROW(probe.GetStore(), FailedCheck);
  EXPECT_TRUE(HasMessage(log.Messages(), "object asked for store id 0.  we're about to die..."));
}

TEST(Stores, ObjectsFromTheStoresOwnAllocatorMayOutliveIt) {
  std::shared_ptr<Probe> kept;
  {
    Store store(2, "game");
    store.RegisterAllocator<Probe>();
    const uint64_t before = store.GetCachingAllocator().GetTotalSize();
    kept = store.AllocObject<Probe>();
    EXPECT_GT(store.GetCachingAllocator().GetTotalSize(), before);
    EXPECT_EQ(kept->constructed, 1);
    EXPECT_EQ(store.FetchObject<Probe>(kept->GetObjectId()), kept);
    store.AllocObject<Probe>();  // dies at once, back to the pool
  }
  // Its block stays valid after the store; freeing it lets the pool go.
  kept->loads.push_back(Persistence);
  kept.reset();
}

TEST(Stores, StoreIdZeroIsLoggedThenFailsItsCheck) {
  veldrin::testing::LogFile log;
  FailedChecks checks(FailedChecks::Then::Throw);
  try {
    Store::GetStore(0);
    FAIL() << "no failed check";
  } catch (const FailedCheck& e) {
    // A search with rfind from position 0 tests for a prefix. The expected text stops right before
    // the line number, so moving the check within its file does not break the test.
    EXPECT_EQ(std::string(e.what()).rfind("Assertion Failed: id(source/dm/store:", 0), 0u)
        << e.what();
  }
  EXPECT_TRUE(HasMessage(log.Messages(), "object asked for store id 0.  we're about to die..."));
}

TEST_F(StoreTest, AllocatingAnUnknownTypeOrRegisteringATypeTwiceFailsItsCheck) {
  FailedChecks checks(FailedChecks::Then::Throw);
  EXPECT_THROW(store_.AllocObject(4), FailedCheck);
  EXPECT_THROW(store_.RegisterAllocator(Probe::kType, [] { return std::make_shared<Probe>(); }),
               FailedCheck);
}

TEST_F(StoreTest, RegistrationsAreLoggedAtSpamLevel) {
  veldrin::testing::LogFile log;
  const uint32_t saved = log::categories.dm.store.level;
  // The level is global state. It is raised before the allocation, so that the messages are
  // written at all, and put back afterwards so that later tests do not log at 9.
  log::categories.dm.store.level = 9;
  auto probe = Alloc();
  probe.reset();
  log::categories.dm.store.level = saved;
  const auto messages = log.Messages();
  EXPECT_TRUE(HasMessage(messages, "registering object 1 (type:probe)"));
  EXPECT_TRUE(HasMessage(messages, "allocated dynamic object 1"));
  EXPECT_TRUE(HasMessage(messages, "unregistering object 1"));
}

TEST_F(StoreTest, ModifiedObjectsAreThoseStampedSinceAGeneration) {
  auto a = Alloc(), b = Alloc(), c = Alloc();
  a->MarkChanged();                                        // generation 1
  // Asking for the next generation also uses it up, so `since` is 3 and leaves out the first stamp
  // on `a`, which is 1.
  const int32_t since = store_.GetNextGenerationId() + 1;  // 2 is taken, from 3 on
  c->MarkChanged();                                        // 3
  a->MarkChanged();                                        // 4
  // The probes have ids 1, 2 and 3. `c` was stamped before `a` this time, yet 1 comes first, so
  // the result does not follow the order of the stamps.
  EXPECT_EQ(store_.GetModifiedObjects(since), (std::vector<ObjectId>{1, 3}));
  EXPECT_EQ(b->GetLastModified(), 0);
}

TEST_F(StoreTest, CachedObjectsAreFoundByTypeAndKeyWhileTheyLive) {
  auto probe = Alloc();
  store_.CacheObject(probe, "shared");
  EXPECT_EQ(store_.FetchCachedObject<Probe>("shared"), probe);
  EXPECT_EQ(store_.FetchCachedObject<Probe>("other"), nullptr);
  auto replacement = Alloc();
  // Caching under a key in use replaces the entry. The first probe is not brought back when its
  // replacement dies, although it is still alive.
  store_.CacheObject(replacement, "shared");
  EXPECT_EQ(store_.FetchCachedObject<Probe>("shared"), replacement);
  // The cache holds no owning reference: the test's own pointer was the last one, and the key
  // finds nothing right after it goes.
  replacement.reset();
  EXPECT_EQ(store_.FetchCachedObject<Probe>("shared"), nullptr);
}

TEST_F(StoreTest, OnLoadedReachesEveryLiveAllocatedObjectOnce) {
  auto a = Alloc(), b = Alloc();
  Probe member;
  member.SetObjectMetadata(store_.GetNextObjectId(), store_);
  store_.RegisterObject(member);
  Alloc();  // dies at once
  store_.OnLoaded();
  // A vector of exactly one entry shows both that the call came and that it came once.
  EXPECT_EQ(a->loads, (std::vector<int>{Persistence}));
  EXPECT_EQ(b->loads, (std::vector<int>{Persistence}));
  EXPECT_TRUE(member.loads.empty());
}

}  // namespace
}  // namespace veldrin::dm
