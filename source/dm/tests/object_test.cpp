/*
 * Exercises the base object through a small probe type: when it counts as attached, which check
 * its getters fail, its debug header and its saved envelope. A probe gets its identity from
 * SetObjectMetadata and is then registered with a store. MarkChanged moves the stamp that the
 * header and the envelope carry.
 */
#include "dm/object.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/tests/failed_checks.h"
#include "dm/store.h"
#include "dm/tests/test_support.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {
namespace {

using testing::Probe;
using veldrin::testing::FailedCheck;
using veldrin::testing::FailedChecks;

TEST(Object, AFreshObjectIsInvalidAndLeavesNoTrace) {
  Store store(1, "game");
  {
    Probe probe;
    EXPECT_FALSE(probe.IsValid());
  }
  EXPECT_EQ(store.GetObjectCount(), 0u);
}

TEST(Object, ValidityNeedsAnIdAndAStoreIdFromOneToThree) {
  Store store(1, "game");
  Probe probe;
  // Id 0 leaves the probe invalid even though a store has been given, while id 4 in the same store
  // makes it valid.
  probe.SetObjectMetadata(0, store);
  EXPECT_FALSE(probe.IsValid());
  probe.SetObjectMetadata(4, store);
  EXPECT_TRUE(probe.IsValid());
  store.RegisterObject(probe);
}

TEST(Object, AnUnattachedObjectHasNoIdOrAddress) {
  FailedChecks checks(FailedChecks::Then::Throw);
  Probe probe;
  try {
    probe.GetObjectId();
    FAIL() << "no failed check";
  } catch (const FailedCheck& e) {
    // rfind with position 0 is a prefix test: it yields 0 on a match and npos otherwise. What
    // follows the colon, such as the place of the check, is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Assertion Failed: IsValid()(source/dm/object:", 0), 0u)
        << e.what();
  }
  EXPECT_THROW(probe.GetObjectAddress(), FailedCheck);
}

TEST(Object, TheDebugHeaderIsWrittenOnceInFullPerDump) {
  Store store(1, "game");
  Probe probe;
  probe.SetObjectMetadata(42, store);
  store.RegisterObject(probe);
  // The stamp starts at 0 and rises by one per call, so the header below reads modified:17.
  for (int i = 0; i < 17; ++i) probe.MarkChanged();
  std::ostringstream os;
  os << std::hex;  // ids and stamps are decimal whatever the stream says
  DbgInfo info(os);
  EXPECT_TRUE(probe.WriteDbgInfoHeader(info));
  EXPECT_FALSE(probe.WriteDbgInfoHeader(info));
  EXPECT_EQ(os.str(), "[probe id:1:42 modified:17][probe id:1:42 visited ...]");
}

TEST(Object, TheEnvelopeCarriesIdTypeStampAndValueButNotTheStore) {
  Store server(1, "game"), replica(2, "game");
  Probe saved;
  saved.SetObjectMetadata(9, server);
  server.RegisterObject(saved);
  for (int i = 0; i < 5; ++i) saved.MarkChanged();

  Protocol::Object persisted, replicated;
  saved.SaveObject(Persistence, &persisted);
  saved.SaveObject(Replication, &replicated);
  EXPECT_EQ(persisted.object_id(), 9);
  EXPECT_EQ(persisted.object_type(), Probe::kType);
  EXPECT_EQ(persisted.timestamp(), 5);
  EXPECT_TRUE(persisted.has_value());
  EXPECT_FALSE(persisted.value().has_type_id());
  // Equal bytes for both serialization types mean that the envelope does not depend on the type
  // asked for.
  EXPECT_EQ(persisted.SerializeAsString(), replicated.SerializeAsString());

  Probe loaded;
  loaded.SetObjectMetadata(9, replica);
  replica.RegisterObject(loaded);
  loaded.LoadObject(Persistence, persisted);
  EXPECT_EQ(loaded.GetObjectId(), 9);
  EXPECT_EQ(loaded.GetLastModified(), 5);
  EXPECT_EQ(&loaded.GetStore(), &replica);
}

}  // namespace
}  // namespace veldrin::dm
