/*
 * Tests how a selection keeps its values through a save and a load, and how it reacts to being set
 * twice. Most cases go through RoundTrip, which saves to a message, passes it through bytes and
 * loads a fresh selection from the result. Others fill the message by hand to reach states that
 * the setters used here do not produce.
 */
#include "om/selection.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/tests/failed_checks.h"
#include "protocols/store.pb.h"

namespace veldrin::om {
namespace {

// Parsing the serialised bytes again means that only what the wire format carries reaches the
// loaded selection. A caller that passes saved also gets the message itself, to look at what was
// written.
Selection RoundTrip(const Selection& selection, Protocol::Selection* saved = nullptr) {
  Protocol::Selection msg;
  selection.SaveValue(&msg);
  if (saved) *saved = msg;
  Protocol::Selection parsed;
  EXPECT_TRUE(parsed.ParseFromString(msg.SerializeAsString()));
  Selection loaded;
  loaded.LoadValue(parsed);
  return loaded;
}

TEST(Selection, SavesWhatIsSetAndLoadsItBack) {
  Selection selection;
  selection.SetBlock(csg::Point3i(1, -2, 3));
  selection.SetBounds(csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(4, 5, 6), 7));
  selection.SetString("12");
  selection.SetNumber(-9);
  for (int id : {11, 12, 13}) selection.AddEntity(id);

  const Selection loaded = RoundTrip(selection);
  EXPECT_EQ(loaded.GetFlags(), selection.GetFlags());
  EXPECT_EQ(loaded.GetBlock(), csg::Point3i(1, -2, 3));
  EXPECT_EQ(loaded.GetBounds(), selection.GetBounds());
  // The tag is compared on its own, so the test does not rely on cube equality to cover it.
  EXPECT_EQ(loaded.GetBounds().tag, 7);
  EXPECT_EQ(loaded.GetString(), "12");
  EXPECT_EQ(loaded.GetNumber(), -9);
  // Only the first entity is saved.
  EXPECT_EQ(loaded.GetEntities(), std::vector<int32_t>{11});
}

TEST(Selection, OnlyThePointPairSavesNothing) {
  Selection selection;
  selection.SetPoints(csg::Point3(1, 2, 3), csg::Point3(4, 5, 6));
  Protocol::Selection saved;
  const Selection loaded = RoundTrip(selection, &saved);
  // Zero bytes shows that no field at all was written, not even a flag for the missing points.
  EXPECT_EQ(saved.ByteSizeLong(), 0u);
  EXPECT_EQ(loaded.GetFlags(), 0u);
}

TEST(Selection, AnEntityIdOfZeroIsNone) {
  Protocol::Selection msg;
  msg.set_entity(0);
  Selection loaded;
  loaded.LoadValue(msg);
  EXPECT_FALSE(loaded.HasEntities());
  EXPECT_EQ(loaded.GetFlags(), 0u);
}

TEST(Selection, AnObjectReferenceSurvivesTwoRoundTrips) {
  Protocol::Selection msg;
  msg.set_object(42);
  msg.set_object_type(1004);
  Selection loaded;
  loaded.LoadValue(msg);
  ASSERT_TRUE(loaded.HasObject());
  // The first load came from a message made by hand; this one proves that a loaded reference is
  // also written out again.
  const Selection again = RoundTrip(loaded);
  EXPECT_TRUE(again.HasObject());
  EXPECT_EQ(again.GetObjectId(), 42);
  EXPECT_EQ(again.GetObjectType(), 1004);
}

TEST(Selection, AStringOrANumberIsTakenOnce) {
  veldrin::testing::FailedChecks checks;
  Selection selection;
  selection.SetString("a");
  selection.SetString("b");
  selection.SetNumber(1);
  selection.SetNumber(2);
  // One failed check for each repeated setter, in call order: index 0 is the second SetString,
  // index 1 the second SetNumber. The failure does not stop the assignment, so the later values
  // are the ones read back.
  ASSERT_EQ(checks.texts.size(), 2u);
  EXPECT_NE(checks.texts[0].find("(_flags & HAS_STRING) == 0"), std::string::npos);
  EXPECT_NE(checks.texts[0].find("om/selection:63"), std::string::npos);
  EXPECT_NE(checks.texts[1].find("om/selection:75"), std::string::npos);
  EXPECT_EQ(selection.GetString(), "b");
  EXPECT_EQ(selection.GetNumber(), 2);
}

TEST(Selection, PrintsTheSameWhateverItHolds) {
  Selection empty, full;
  full.SetString("x");
  full.AddEntity(3);
  std::ostringstream text;
  text << empty << full;
  EXPECT_EQ(text.str(), "(Selection ...)(Selection ...)");
}

}  // namespace
}  // namespace veldrin::om
