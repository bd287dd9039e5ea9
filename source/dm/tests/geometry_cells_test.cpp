/*
 * Checks how geometry values and object references are written into a Protocol::Value by SaveImpl
 * and read back by LoadImpl, and what boxes holding them print in debug dumps. The save and load
 * tests look at the protobuf extension between the two steps, and some strip or leave out fields
 * there. Targets often start with other content, so that a load which left old values behind would
 * show. Each test gets its own store, which hands out object ids and modification stamps; the
 * order of Alloc, Attach and Set calls therefore decides the numbers in the expected texts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "core/exception.h"
#include "core/tests/log_file.h"
#include "dm/boxed.h"
#include "dm/region_boxes.h"
#include "dm/store.h"
#include "dm/value_cells.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {
namespace {

csg::Cube3i Box(int x0, int y0, int z0, int x1, int y1, int z1, int tag = 0) {
  return csg::Cube3i({x0, y0, z0}, {x1, y1, z1}, tag);
}

// A region holding exactly these boxes, in this order, overlapping, flat
// or inverted.
template <typename S, int D>
csg::Region<S, D> Verbatim(std::initializer_list<csg::Cube<S, D>> boxes) {
  csg::Region<S, D> region;
  for (const auto& box : boxes) region.AppendForLoad(box);
  return region;
}

// The text follows the stored order and includes the tags, so comparing two such texts also
// catches reordered boxes and lost tags.
template <typename S, int D>
std::string Boxes(const csg::Region<S, D>& region) {
  std::ostringstream os;
  for (const auto& c : region.GetContents()) os << c.min << c.max << c.tag << ";";
  return os.str();
}

class GeometryCellTest : public ::testing::Test {
 protected:
  template <typename M>
  std::shared_ptr<M> Alloc() {
    return store_.AllocObject<M>();
  }
  template <typename M>
  void Attach(M& box, ObjectId id) {
    // RegisterObject is given the box alone, so the id has to be set on it first. The caller picks
    // the id and keeps ownership of the box.
    box.SetObjectMetadata(id, store_);
    store_.RegisterObject(box);
  }

  GeometryCellTest() {
    // The 1024 comes back in the log text expected by ReferencesTravelAsIdsAndResolveByClass, so
    // the two have to change together.
    store_.RegisterAllocator(1024, [] { return std::make_shared<Region3iBox>(); });
    store_.RegisterAllocator(1026, [] { return std::make_shared<Region3Box>(); });
  }

  Store store_{1, "game"};
};

TEST_F(GeometryCellTest, ACubeAlwaysWritesItsTagAndAMissingTagReadsZero) {
  Protocol::Value cell;
  SaveImpl<csg::Cube3i>::SaveValue(store_, Persistence, &cell, Box(0, 1, 2, 3, 4, 5));
  const auto& saved = cell.GetExtension(Protocol::cube3i);
  // Box() gave this cube the default tag 0, yet the field is present: a zero tag is written out,
  // not skipped.
  EXPECT_TRUE(saved.has_tag());
  EXPECT_EQ(saved.max().z(), 5);

  cell.MutableExtension(Protocol::cube3i)->clear_tag();
  // The 7 must not survive: a missing tag resets the target to 0 and does not leave it alone.
  csg::Cube3i loaded = Box(9, 9, 9, 9, 9, 9, 7);
  LoadImpl<csg::Cube3i>::LoadValue(store_, Persistence, cell, loaded);
  EXPECT_EQ(loaded, Box(0, 1, 2, 3, 4, 5));
  EXPECT_EQ(loaded.tag, 0);

  // No cube at all: zeros.
  LoadImpl<csg::Cube3i>::LoadValue(store_, Persistence, Protocol::Value{}, loaded);
  EXPECT_EQ(loaded, Box(0, 0, 0, 0, 0, 0));
}

TEST_F(GeometryCellTest, RegionsTravelBoxByBoxAsTheyStand) {
  // Overlapping, flat on y, inverted on x.
  const csg::Region3i region =
      Verbatim({Box(4, 0, 0, 8, 2, 2, 3), Box(0, 0, 0, 6, 1, 1, 0), Box(-5, -5, -5, -4, 1, 9, 1),
                Box(0, 3, 0, 2, 3, 2, 4), Box(9, 0, 0, 7, 1, 1, 5)});
  Protocol::Value cell;
  SaveImpl<csg::Region3i>::SaveValue(store_, Persistence, &cell, region);
  // Nothing is merged, dropped or put upright on the way out; the flat box and the inverted one
  // count among the five.
  EXPECT_EQ(cell.GetExtension(Protocol::region3i).cubes_size(), 5);
  EXPECT_FALSE(cell.GetExtension(Protocol::region3i).has_color());

  // Churn 2 from boxes of its own; the load keeps it.
  csg::Region3i loaded;
  // The two AddUnique calls bring the churn to 2. The load then replaces both boxes with the five
  // saved ones without counting them, so the churn is still 2 and neither 0 nor 7.
  loaded.AddUnique(Box(100, 100, 100, 101, 101, 101));
  loaded.AddUnique(Box(200, 200, 200, 201, 201, 201));
  LoadImpl<csg::Region3i>::LoadValue(store_, Persistence, cell, loaded);
  EXPECT_EQ(Boxes(loaded), Boxes(region));
  EXPECT_EQ(loaded.GetContents().size(), 5u);
  EXPECT_EQ(loaded.GetChurn(), 2);

  // Real coordinates, a box flat at exactly 0.0.
  const csg::Region3 reals = Verbatim<double, 3>(
      {csg::Cube3({0, 0, 0}, {1, 1, 0.0}, 2), csg::Cube3({0.5, -1, 0}, {1.5, 1, 0.25}, 0)});
  Protocol::Value realCell;
  SaveImpl<csg::Region3>::SaveValue(store_, Persistence, &realCell, reals);
  csg::Region3 realsLoaded;
  LoadImpl<csg::Region3>::LoadValue(store_, Persistence, realCell, realsLoaded);
  EXPECT_EQ(Boxes(realsLoaded), Boxes(reals));
  EXPECT_EQ(realsLoaded.GetContents().size(), 2u);
}

TEST_F(GeometryCellTest, AnEmptyRegionSavesAMessageWithoutBoxesThatEmptiesOnLoad) {
  Protocol::Value cell;
  SaveImpl<csg::Region2>::SaveValue(store_, Persistence, &cell, csg::Region2());
  // An empty region still leaves its extension in the cell, so a reader can tell it from a value
  // that was not written.
  EXPECT_TRUE(cell.HasExtension(Protocol::region2f));
  EXPECT_EQ(cell.GetExtension(Protocol::region2f).cubes_size(), 0);

  // Starts with one box, so the emptiness checked below is the work of the load.
  csg::Region2 loaded(csg::Rect2({0, 0}, {1, 1}));
  LoadImpl<csg::Region2>::LoadValue(store_, Persistence, cell, loaded);
  EXPECT_TRUE(loaded.GetContents().empty());
}

TEST_F(GeometryCellTest, OneDimensionalRegionsKeepTheirBoxesOrderAndTags) {
  csg::Region1i region;
  // 5 to 9 and 0 to 6 overlap between 5 and 6, and the later one starts lower. Staying apart and
  // in this order shows that the boxes are neither merged nor sorted, which the check of cubes(0)
  // at x 5 relies on.
  region.AddUnique(csg::Region1i(csg::Cube1i(csg::Point1i(5), csg::Point1i(9), 2)));
  region.AddUnique(csg::Region1i(csg::Cube1i(csg::Point1i(0), csg::Point1i(6), 0)));
  region.AppendForLoad(csg::Cube1i(csg::Point1i(3), csg::Point1i(3), 8));  // flat
  Protocol::Value cell;
  SaveImpl<csg::Region1i>::SaveValue(store_, Persistence, &cell, region);
  const auto& saved = cell.GetExtension(Protocol::region1i);
  ASSERT_EQ(saved.cubes_size(), 3);
  EXPECT_EQ(saved.cubes(0).min().x(), 5);
  EXPECT_TRUE(saved.cubes(1).has_tag());
  EXPECT_FALSE(saved.has_color());

  csg::Region1i loaded;
  LoadImpl<csg::Region1i>::LoadValue(store_, Persistence, cell, loaded);
  ASSERT_EQ(loaded.GetContents().size(), 3u);
  EXPECT_EQ(loaded.GetContents()[0].max.x, 9);
  EXPECT_EQ(loaded.GetContents()[0].tag, 2);
  EXPECT_EQ(loaded.GetContents()[1].min.x, 0);
  EXPECT_EQ(Boxes(loaded), Boxes(region));

  // The target still holds three boxes here; a cell without the extension empties it just as a
  // saved empty region would.
  LoadImpl<csg::Region1i>::LoadValue(store_, Persistence, Protocol::Value{}, loaded);
  EXPECT_TRUE(loaded.GetContents().empty());
}

TEST_F(GeometryCellTest, AnIncompleteGeometryMessageFailsTheLoad) {
  Protocol::Value cell;
  auto* cube = cell.MutableExtension(Protocol::region3i)->add_cubes();
  cube->mutable_min()->set_x(1);  // y, z and max missing
  // Holds one box beforehand, to show after the failure that the target was left as it was.
  csg::Region3i region = Verbatim({Box(0, 0, 0, 1, 1, 1)});
  try {
    LoadImpl<csg::Region3i>::LoadValue(store_, Persistence, cell, region);
    FAIL() << "no exception";
  } catch (const core::Exception& e) {
    // rfind with position 0 is a prefix test: the message has to start with this text, while the
    // list of missing fields after it is left open.
    EXPECT_EQ(
        std::string(e.what()).rfind("incomplete veldrin.protocol.region3i value cell: missing", 0),
        0u)
        << e.what();
  }
  EXPECT_EQ(region.GetContents().size(), 1u);
}

TEST_F(GeometryCellTest, PointsCarryEveryCoordinate) {
  Protocol::Value cell;
  SaveImpl<csg::Point2>::SaveValue(store_, Persistence, &cell, csg::Point2(1.5, -2.0));
  EXPECT_EQ(cell.GetExtension(Protocol::point2f).y(), -2.0);
  csg::Point3 point(7, 7, 7);
  // The cell holds only a point2f, so the Point3 load finds nothing of its own and overwrites the
  // sevens with zeros.
  LoadImpl<csg::Point3>::LoadValue(store_, Persistence, cell, point);  // another extension
  EXPECT_EQ(point, csg::Point3(0, 0, 0));
  SaveImpl<csg::Point3i>::SaveValue(store_, Persistence, &cell, csg::Point3i(1, -2, 3));
  csg::Point3i loaded;
  LoadImpl<csg::Point3i>::LoadValue(store_, Persistence, cell, loaded);
  EXPECT_EQ(loaded, csg::Point3i(1, -2, 3));
}

TEST_F(GeometryCellTest, ReferencesTravelAsIdsAndResolveByClass) {
  // Has to exist before the mismatched loads below, whose log line is looked up at the end.
  veldrin::testing::LogFile log;
  auto ints = Alloc<Region3iBox>();
  auto reals = Alloc<Region3Box>();

  Protocol::Value cell;
  SaveImpl<SharedRegion3iBox>::SaveValue(store_, Persistence, &cell, SharedRegion3iBox());
  // A null reference is written as an explicit id 0, not left out.
  EXPECT_TRUE(cell.HasExtension(Protocol::Ref::ref_object_id));
  EXPECT_EQ(cell.GetExtension(Protocol::Ref::ref_object_id), 0);
  // Set to a live object so that the null afterwards can only come from loading id 0.
  SharedRegion3iBox loaded = ints;
  LoadImpl<SharedRegion3iBox>::LoadValue(store_, Persistence, cell, loaded);
  EXPECT_EQ(loaded, nullptr);

  SaveImpl<SharedRegion3iBox>::SaveValue(store_, Persistence, &cell, ints);
  LoadImpl<SharedRegion3iBox>::LoadValue(store_, Persistence, cell, loaded);
  EXPECT_EQ(loaded, ints);

  // The id of a real region box, read as an integer one: empty in an
  // update, a failed load in a save.
  SaveImpl<SharedRegion3Box>::SaveValue(store_, Persistence, &cell, reals);
  // The target held ints until now, so the mismatch clears it. The same cell throws under
  // Persistence, so the mode alone decides between the two outcomes.
  LoadImpl<SharedRegion3iBox>::LoadValue(store_, Replication, cell, loaded);
  EXPECT_EQ(loaded, nullptr);
  EXPECT_THROW(LoadImpl<SharedRegion3iBox>::LoadValue(store_, Persistence, cell, loaded),
               core::Exception);
  const std::string expected = "unable to convert object " + std::to_string(reals->GetObjectId()) +
                               " to shared_ptr of type: 1024 className: boxed";
  bool logged = false;
  // Both mismatched loads have run by now, so a match does not tell which of them wrote the line.
  for (const auto& line : log.Lines()) logged |= line.find(expected) != std::string::npos;
  EXPECT_TRUE(logged);

  // A weak reference to a destroyed object saves 0.
  std::weak_ptr<Region3Box> weak = reals;
  // Drops the last shared owner, so the weak reference expires. The cell still carries this
  // object's id from the save above, and the 0 read below shows that it was overwritten.
  reals.reset();
  SaveImpl<std::weak_ptr<Region3Box>>::SaveValue(store_, Persistence, &cell, weak);
  EXPECT_EQ(cell.GetExtension(Protocol::Ref::ref_object_id), 0);
}

TEST_F(GeometryCellTest, DebugTextsOfGeometryAndReferences) {
  auto region = Alloc<Region3iBox>();  // id 1
  Boxed<SharedRegion3iBox, 5> ref, other, empty;
  Attach(ref, 41);
  Attach(other, 42);
  Attach(empty, 43);
  Boxed<csg::Cube3i, 5> cube;
  Attach(cube, 8);
  Boxed<csg::Point3, 5> point;
  Attach(point, 9);

  {
    std::ostringstream os;
    DbgInfo info(os);
    region->GetDbgInfo(info);
    EXPECT_EQ(os.str(), "[boxed id:1:1 modified:0] -> (0 cubes of area 0)");
  }
  // Three slabs of 3 by 3 by 1 stacked on z give 9 + 9 + 9 = 27, which the dump calls area. This
  // first Set in the store takes stamp 1; the four below take 2 to 5 in turn, whatever the ids of
  // their boxes.
  region->Set(Verbatim({Box(0, 0, 0, 3, 3, 1), Box(0, 0, 1, 3, 3, 2), Box(0, 0, 2, 3, 3, 3)}));
  ref.Set(region);
  other.Set(region);
  cube.Set(Box(0, 0, 0, 4, 2, 4, 5));
  point.Set(csg::Point3(1, 2.5, -3));

  std::ostringstream os;
  // One DbgInfo serves all five dumps and remembers the objects it has shown. The region is
  // therefore printed in full under ref and only as visited under other; a fresh DbgInfo for each
  // dump would print it twice.
  DbgInfo info(os);
  ref.GetDbgInfo(info);
  os << "\n";
  other.GetDbgInfo(info);
  os << "\n";
  empty.GetDbgInfo(info);
  os << "\n";
  cube.GetDbgInfo(info);
  os << "\n";
  point.GetDbgInfo(info);
  EXPECT_EQ(os.str(),
            "[boxed id:1:41 modified:2] -> [shared_ptr [boxed id:1:1 modified:1] -> (3 cubes of "
            "area 27)]\n"
            "[boxed id:1:42 modified:3] -> [shared_ptr [boxed id:1:1 visited ...]]\n"
            "[boxed id:1:43 modified:0] -> [shared_ptr nullptr]\n"
            "[boxed id:1:8 modified:4] -> ((0, 0, 0) - (4, 2, 4))\n"
            "[boxed id:1:9 modified:5] -> (1.00, 2.50, -3.00)");
}

TEST_F(GeometryCellTest, ATransformWithoutScaleLoadsUnitScale) {
  csg::Transform moved;
  moved.position = csg::Point3(1, 2, 3);
  moved.orientation = csg::Quaternion(0.5, 0.5, 0.5, 0.5);
  // Differs from 1, so the unit scale checked after clear_scale() cannot be a leftover of the
  // saved value.
  moved.scale = csg::Point3(2, 2, 2);
  Protocol::Value cell;
  SaveImpl<csg::Transform>::SaveValue(store_, Persistence, &cell, moved);
  EXPECT_TRUE(cell.GetExtension(Protocol::transform).has_scale());
  cell.MutableExtension(Protocol::transform)->clear_scale();
  csg::Transform loaded;
  LoadImpl<csg::Transform>::LoadValue(store_, Persistence, cell, loaded);
  EXPECT_EQ(loaded.position, moved.position);
  EXPECT_EQ(loaded.orientation.w, 0.5);
  EXPECT_EQ(loaded.scale, csg::Point3(1, 1, 1));

  // No transform at all: an orientation of zeros, not the identity.
  LoadImpl<csg::Transform>::LoadValue(store_, Persistence, Protocol::Value{}, loaded);
  EXPECT_EQ(loaded.position, csg::Point3(0, 0, 0));
  EXPECT_EQ(loaded.orientation.w, 0.0);
  EXPECT_EQ(loaded.scale, csg::Point3(1, 1, 1));
}

TEST_F(GeometryCellTest, ATransformBoxStartsAsTheIdentity) {
  Boxed<csg::Transform, 5> box;
  Attach(box, 3);
  EXPECT_EQ(box.Get().position, csg::Point3(0, 0, 0));
  // A new box has w 1, whereas loading from a cell without a transform gives w 0: the two defaults
  // differ.
  EXPECT_EQ(box.Get().orientation.w, 1.0);
  EXPECT_EQ(box.Get().scale, csg::Point3(1, 1, 1));
  std::ostringstream os;
  DbgInfo info(os);
  box.GetDbgInfo(info);
  // Only the start is compared, up to the orientation label; how the quaternion itself is printed
  // is left open.
  EXPECT_EQ(
      os.str().rfind("[boxed id:1:3 modified:0] -> (position: (0.00, 0.00, 0.00) orientation: ", 0),
      0u)
      << os.str();
}

TEST_F(GeometryCellTest, AThreeChannelColourLeavesAlphaOut) {
  Protocol::Value cell;
  SaveImpl<csg::Color3>::SaveValue(store_, Persistence, &cell, csg::Color3(1, 2, 3));
  EXPECT_FALSE(cell.GetExtension(Protocol::color).has_a());
  // The field is absent yet reads 255, which is its default in the message. A Color4 loaded from a
  // three channel colour thus comes out with alpha 255.
  EXPECT_EQ(cell.GetExtension(Protocol::color).a(), 255u);
  csg::Color4 four;
  LoadImpl<csg::Color4>::LoadValue(store_, Persistence, cell, four);
  EXPECT_EQ(four.a, 255);
  EXPECT_EQ(four.b, 3);
}

}  // namespace
}  // namespace veldrin::dm
