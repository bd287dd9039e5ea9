/*
 * Checks that optimising a region by merge, by defragmentation or by oct tree lowers or keeps the
 * box count without changing which cells are covered or their tags. Regions are built with helpers
 * that keep touching boxes apart, or loaded box by box as they stand, so that there is something
 * left to join. Results are compared as cell sets, exact boxes, churn values and log lines. The
 * indexed merge pass is held against the plain scan over earlier boxes, which serves as the
 * reference for order, shape and tag.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "core/exception.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "csg/detail/merge_pass.h"
#include "csg/region.h"

namespace veldrin::csg {
namespace {

using I3 = Point<int, 3>;
using Box3 = Cube<int, 3>;
using I2 = Point<int, 2>;
using Box2 = Cube<int, 2>;
using Line1 = Cube<double, 1>;
using P1 = Point<double, 1>;

// Takes both corners. The Box3 constructor called with a single point, as in many tests below,
// gives the unit cell at that point.
Box3 Box(I3 min, I3 max, int tag = 0) { return Box3(min, max, tag); }

// Every cell with its tag: what optimisation must never change.
template <typename S, int D>
std::set<std::pair<std::vector<int>, int>> Cells(const Region<S, D>& region) {
  // Being a set, it counts a cell covered twice with the same tag once. Corners are cut to int, so
  // the result is exact only for whole coordinates.
  std::set<std::pair<std::vector<int>, int>> cells;
  for (const Cube<S, D>& c : region.GetContents()) {
    std::vector<int> p(D);
    std::vector<int> lo(D), hi(D);
    for (int i = 0; i < D; ++i) lo[i] = int(c.min[i]), hi[i] = int(c.max[i]), p[i] = lo[i];
    // The loop below inserts a cell before it tests any limit, so a flat box has to be skipped
    // here or it would add a cell it does not cover.
    if (!(c.GetArea() > 0)) continue;
    for (;;) {
      cells.insert({p, c.tag});
      int i = 0;
      // Counts like an odometer with axis 0 fastest: an axis that reaches its end returns to its
      // start and carries into the next one. When the last axis wraps too, i equals D and the box
      // is done.
      for (; i < D; ++i) {
        if (++p[i] < hi[i]) break;
        p[i] = lo[i];
      }
      if (i == D) break;
    }
  }
  return cells;
}

// A region of unit cells with the tag the function gives per cell.
Region<int, 3> UnitCells(int n, int (*tag)(int, int, int)) {
  Region<int, 3> region;
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y)
      for (int z = 0; z < n; ++z) region.AddUnique(Box3(I3(x, y, z), tag(x, y, z)));
  return region;
}

// Builds a region without AddUnique's merging, one box per call.
Region<int, 3> Scattered(const std::vector<Box3>& boxes) {
  Region<int, 3> region;
  // Wrapping the box in a region picks the AddUnique overload for regions, which leaves these
  // touching boxes unjoined. Passing the box itself would merge it with its neighbours.
  for (const Box3& b : boxes) region.AddUnique(Region<int, 3>(b));
  return region;
}

// Captures the log for the length of one test with both region categories at level 9. Members are
// built in order of declaration, so the log file exists before the levels are set.
class RegionOptimizeLog : public ::testing::Test {
 protected:
  ::veldrin::testing::LogFile log_;
  ::veldrin::testing::ScopedCategoryLevel churn_{log::categories.csg.churn, 9};
  ::veldrin::testing::ScopedCategoryLevel region_{log::categories.csg.region, 9};

  // Searches for part of a line among all messages since the fixture was built, so a line from an
  // earlier region in the same test matches too. Texts that include the closing bracket of the
  // prefix also pin where the message starts.
  bool Logged(const std::string& text) const {
    for (const std::string& line : log_.Messages())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

// Unit cells two apart along x: nothing can merge.
Region<int, 3> Apart(int count) {
  std::vector<Box3> boxes;
  for (int i = 0; i < count; ++i) boxes.push_back(Box3(I3(2 * i, 0, 0)));
  return Scattered(boxes);
}

TEST_F(RegionOptimizeLog, IgnoredRequestsCountAsEdits) {
  Region<int, 3> region = Apart(8);
  // Starts the count at 0, whatever building the region left in it.
  EXPECT_TRUE(region.ForceOptimizeByMerge("start"));
  EXPECT_EQ(region.GetChurn(), 0);
  for (int churn = 1; churn <= 3; ++churn) {
    // With 8 boxes a merge needs churn above 8 / 4 = 2. These calls find 0, 1 and 2, so all three
    // are refused, and each refusal adds 1.
    EXPECT_FALSE(region.OptimizeByMerge("ignored"));
    EXPECT_EQ(region.GetChurn(), churn);
  }
  EXPECT_TRUE(region.OptimizeByMerge("runs"));  // 3 > 8 / 4
  EXPECT_EQ(region.GetChurn(), 0);
  EXPECT_EQ(region.GetContents().size(), 8u);
  EXPECT_TRUE(Logged("churn:2 ~size:8]ignoring optimize: ignored"));
  // The bounds run from the first cell at x = 0 to the end of the last one at 2 * 7 + 1 = 15.
  EXPECT_TRUE(Logged("~size:8]Optimizing region3 by merge - size: (15, 1, 1)"));
  EXPECT_TRUE(Logged("~size:8]# cubes before optimization: 8"));
  // The churn is still 3 when the reduction is reported and 0 in the next text, so the reset comes
  // after the merge.
  EXPECT_TRUE(Logged("churn:3 ~size:8]optimize reduced cubes from 8 to 8"));
  EXPECT_TRUE(Logged("churn:0 ~size:8]resetting churn after optimize: runs"));
}

TEST_F(RegionOptimizeLog, OneBoxIsNeverOptimised) {
  Region<int, 3> region = Apart(1);
  const int churn = region.GetChurn();
  EXPECT_FALSE(region.OptimizeByMerge("one"));
  // A refusal because of a single box does not count as an edit, unlike one for too little churn.
  EXPECT_EQ(region.GetChurn(), churn);
  // Has to come before the forced call, whose own line contains "optimize" and would match.
  EXPECT_FALSE(Logged("optimiz"));
  EXPECT_FALSE(region.ForceOptimizeByMerge("forced"));
  // Forcing works by raising the churn to the largest int. With one box no optimisation follows to
  // reset it, so the raised value stays.
  EXPECT_EQ(region.GetChurn(), 2147483647);
  EXPECT_TRUE(Logged("]maxing out churn to force optimize (forced)"));
  Region<int, 3> empty;
  EXPECT_FALSE(empty.OptimizeByMerge("none"));
  EXPECT_FALSE(empty.OptimizeByOctTree("none", 1));
  EXPECT_FALSE(Apart(1).ForceOptimizeByOctTree("none", 1));
}

// With one tag the split by tag is not needed for the result, but its
// AddUnique lines belong to the optimisation's log.
TEST_F(RegionOptimizeLog, OneTagStillLogsTheSplit) {
  Region<int, 3> region = Apart(3);
  // Marks the end of what was logged so far, so that AddUnique lines written while building the
  // region are not counted below.
  const size_t before = log_.Messages().size();
  EXPECT_TRUE(region.ForceOptimizeByMerge("split"));
  std::vector<std::string> lines = log_.Messages();
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
  const auto count = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("]incremented churn in add unique") != std::string::npos;
  });
  // One line for each of the 3 boxes as the split hands them to the region of their tag.
  EXPECT_EQ(count, 3);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("]resetting churn after optimize: split"), std::string::npos);
}

TEST(RegionOptimize, MergeJoinsOneTagAndGroupsTagsInAscendingOrder) {
  Region<int, 3> same = Scattered({Box3(I3(0, 0, 0), 3), Box3(I3(1, 0, 0), 3)});
  EXPECT_TRUE(same.ForceOptimizeByMerge("same"));
  ASSERT_EQ(same.GetContents().size(), 1u);
  // Box equality ignores the tag, which is why the tag gets a check of its own.
  EXPECT_EQ(same.GetContents()[0], Box(I3(0, 0, 0), I3(2, 1, 1)));
  EXPECT_EQ(same.GetContents()[0].tag, 3);

  Region<int, 3> mixed = Scattered(
      {Box3(I3(0, 0, 0), 5), Box3(I3(1, 0, 0), 2), Box3(I3(0, 1, 0), 5), Box3(I3(3, 0, 0), 2)});
  const auto before = Cells(mixed);
  EXPECT_TRUE(mixed.ForceOptimizeByMerge("mixed"));
  EXPECT_EQ(Cells(mixed), before);
  std::vector<int> tags;
  for (const Box3& c : mixed.GetContents()) tags.push_back(c.tag);
  // The tag 5 cells at y = 0 and y = 1 share a face and become one box. The tag 2 cells at x = 1
  // and x = 3 have a gap between them and stay two.
  EXPECT_EQ(tags, (std::vector<int>{2, 2, 5}));
  EXPECT_EQ(mixed.GetChurn(), 0);
}

TEST(RegionOptimize, MergeCubesSortsByXThenZThenY) {
  Region<int, 3> region = Scattered({Box3(I3(1, 0, 0)), Box3(I3(0, 0, 2)), Box3(I3(0, 5, 0))});
  region.MergeCubes();
  std::vector<I3> mins;
  for (const Box3& c : region.GetContents()) mins.push_back(c.min);
  // No two of these cells touch, so only the sort shows. At x = 0 the cell with z = 0 precedes the
  // one with z = 2, although its y is 5 against 0.
  EXPECT_EQ(mins, (std::vector<I3>{I3(0, 5, 0), I3(0, 0, 2), I3(1, 0, 0)}));
}

// The face index must pick the same partner as trying every earlier box.
template <typename S, int D>
void ExpectSamePassAsTheScan(const Region<S, D>& region) {
  std::vector<Cube<S, D>> indexed = region.GetContents();
  // A greedy pass depends on the order of its input, so both passes must start from the same
  // sorted list.
  std::sort(indexed.begin(), indexed.end());
  // Smaller inputs would not reach the index, and the comparison would prove nothing about it. A
  // failure here leaves only this helper, not the calling test.
  ASSERT_GE(indexed.size(), 32u) << "too few boxes to take the indexed path";
  std::vector<Cube<S, D>> scanned = indexed;
  // The pass packs the surviving boxes at the front and returns their number; resizing drops what
  // is left behind them.
  indexed.resize(detail::GreedyMerge(indexed));
  scanned.resize(detail::GreedyMergeByScan(scanned));
  ASSERT_EQ(indexed.size(), scanned.size());
  for (size_t i = 0; i < indexed.size(); ++i) {
    EXPECT_EQ(indexed[i], scanned[i]) << i;
    EXPECT_EQ(indexed[i].tag, scanned[i].tag) << i;
  }
}

TEST(RegionOptimize, IndexedMergePassMatchesTheScan) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    unsigned state = seed;
    auto next = [&](int n) {
      // A small fixed generator, so a failing seed can be run again. Unsigned arithmetic wraps
      // without harm, and the result uses the upper bits because the low bits of such a generator
      // repeat after short periods.
      state = state * 1103515245u + 12345u;
      return static_cast<int>((state >> 16) % static_cast<unsigned>(n));
    };
    Region<int, 3> region;
    for (int i = 0; i < 60; ++i) {
      const I3 min(next(8), next(4), next(8));
      // Positions and sizes overlap often. Add resolves that as it goes, so this region has no
      // cell in two boxes; the loaded regions further down do.
      region.Add(Box(min, min + I3(1 + next(3), 1 + next(2), 1 + next(3)), 1 + next(2)));
    }
    ExpectSamePassAsTheScan(region);
    using P2 = Point<double, 2>;
    Region<double, 2> flat;
    for (int i = 0; i < 80; ++i) {
      // Multiples of 0.5 are exact in binary, so faces that should meet have equal coordinates.
      const P2 min(next(10) * 0.5, next(10) * 0.5);
      flat.Add(Cube<double, 2>(min, min + P2(0.5 + next(3) * 0.5, 0.5), next(2)));
    }
    ExpectSamePassAsTheScan(flat);
  }
}

// Planes where few or no boxes share a whole face: cells that meet only at
// corners, neighbours of another tag or of another length, and one pair
// that does join, placed first, last or in the middle.
TEST(RegionOptimize, IndexedMergePassMatchesTheScanWhereFewBoxesJoin) {
  struct Case {
    const char* name;
    int otherTag;     // tag of the cells next to the checkerboard's (-1: none)
    int longer;       // extra length of those cells
    int joiningPair;  // index of the cell that gets a partner (-1: none)
  };
  // The 12 x 12 board has 144 / 2 = 72 cells with an even x + y, numbered 0 to 71. The pairs 0, 40
  // and 71 therefore lie at the start, inside and at the end.
  const Case cases[] = {{"corners only", -1, 0, -1},
                        {"neighbours of another tag", 1, 0, -1},
                        {"neighbours of another length", 0, 1, -1},
                        {"one pair, first", -1, 0, 0},
                        {"one pair, in the middle", -1, 0, 40},
                        {"one pair, last", -1, 0, 71}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // As they stand: adding them one by one would join the pair already.
    Region<int, 2> plane;
    plane.ClearForLoad();
    int cell = 0;
    for (int x = 0; x < 12; ++x)
      for (int y = 0; y < 12; ++y) {
        if ((x + y) % 2 != 0) continue;
        // Unit cells on a grid of step 3 leave room between them, so a cell can share a face only
        // with the neighbour or partner added next to it here.
        plane.AppendForLoad(Box2(I2(3 * x, 3 * y), I2(3 * x + 1, 3 * y + 1), 0));
        // The neighbour touches the cell's right side. It cannot join because its tag is 1 instead
        // of 0, or because its side is 2 long against 1.
        if (c.otherTag >= 0)
          plane.AddUnique(
              Box2(I2(3 * x + 1, 3 * y), I2(3 * x + 2, 3 * y + 1 + c.longer), c.otherTag));
        // The counter moves only for cells of the board, since the others were skipped above. The
        // partner has the same tag and width and sits right above, so the two form a 1 x 2 box.
        if (cell++ == c.joiningPair)
          plane.AppendForLoad(Box2(I2(3 * x, 3 * y + 1), I2(3 * x + 1, 3 * y + 2), 0));
      }
    ExpectSamePassAsTheScan(plane);
    std::vector<Box2> boxes = plane.GetContents();
    std::sort(boxes.begin(), boxes.end());
    // The comparison turns into 1 or 0: one box fewer with a joining pair, none fewer otherwise.
    // This also shows that the scan and the index do not agree merely by both missing the pair.
    EXPECT_EQ(detail::GreedyMerge(boxes), plane.GetContents().size() - (c.joiningPair >= 0));
  }
}

// Boxes loaded as they stand: overlaps and repeats give a face several
// boxes; the awkward ones add flat, inverted, NaN and negative-zero boxes.
template <typename S, int D>
Region<S, D> Loaded(unsigned seed, int count, bool awkward) {
  unsigned state = seed;
  auto next = [&](int n) {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) % static_cast<unsigned>(n));
  };
  Region<S, D> region;
  // Loading stores each box as given, with no merging and no removal of overlaps, which the
  // repeats below depend on.
  region.ClearForLoad();
  for (int i = 0; i < count; ++i) {
    Cube<S, D> box;
    for (int a = 0; a < D; ++a) {
      box.min[a] = S(next(12));
      box.max[a] = box.min[a] + S(1 + next(a == 0 ? 3 : 2));
    }
    box.tag = next(2);
    region.AppendForLoad(box);
    if (next(5) == 0) region.AppendForLoad(box);
    // For plain regions the draw of next(6) is skipped, so the same seed gives a different
    // sequence of boxes with and without the awkward ones.
    if (!awkward || next(6) != 0) continue;
    const int a = next(D);
    switch (next(3)) {
      case 0:
        box.max[a] = box.min[a];
        break;
      case 1:
        std::swap(box.min[a], box.max[a]);
        break;
      default:
        // Integers have neither NaN nor a negative zero, so for them this case leaves the box
        // unchanged and the append below adds a repeat.
        if constexpr (std::is_floating_point_v<S>) {
          box.min[a] = next(2) ? -S(0) : std::numeric_limits<S>::quiet_NaN();
        }
    }
    // The altered box is added on top of the regular one stored above, not in place of it.
    region.AppendForLoad(box);
  }
  return region;
}

// MergeCubes must leave what sorting by operator< and trying every earlier
// box leaves, whichever way it finds the partners.
template <typename S, int D>
void ExpectTheSortAndTheScan(unsigned seed, int count, bool awkward) {
  Region<S, D> region = Loaded<S, D>(seed, count, awkward);
  std::vector<Cube<S, D>> expected = region.GetContents();
  std::sort(expected.begin(), expected.end());
  // The reference is worked out from a copy taken before MergeCubes, which changes the region in
  // place.
  expected.resize(detail::GreedyMergeByScan(expected));
  region.MergeCubes();
  const std::vector<Cube<S, D>>& merged = region.GetContents();
  // Bitwise, so that NaN and the sign of zero count too.
  auto same = [](S a, S b) { return std::memcmp(&a, &b, sizeof(S)) == 0; };
  ASSERT_EQ(merged.size(), expected.size());
  for (size_t i = 0; i < merged.size(); ++i) {
    for (int a = 0; a < D; ++a) {
      EXPECT_TRUE(same(merged[i].min[a], expected[i].min[a])) << i << " " << merged[i];
      EXPECT_TRUE(same(merged[i].max[a], expected[i].max[a])) << i << " " << merged[i];
    }
    EXPECT_EQ(merged[i].tag, expected[i].tag) << i;
  }
}

TEST(RegionOptimize, MergeCubesIsTheSortAndTheScanPassOnLoadedBoxes) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    for (bool awkward : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << (awkward ? " awkward" : ""));
      // From 80 boxes for seed 1 to 520 for seed 12, before the repeats and awkward boxes are
      // added.
      const int count = 40 + static_cast<int>(seed) * 40;
      ExpectTheSortAndTheScan<int, 1>(seed, count, awkward);
      ExpectTheSortAndTheScan<int, 2>(seed, count, awkward);
      ExpectTheSortAndTheScan<int, 3>(seed, count, awkward);
      ExpectTheSortAndTheScan<double, 1>(seed, count, awkward);
      ExpectTheSortAndTheScan<double, 2>(seed, count, awkward);
      ExpectTheSortAndTheScan<double, 3>(seed, count, awkward);
    }
  }
}

TEST(RegionOptimize, MergeOfAShuffledSlabEndsInOneBox) {
  std::vector<Box3> cells;
  // The last two digits of i * 37 give x and z: i = 3 gives 111, so x = 1 and z = 1. As 37 and 100
  // share no factor, the 100 values of i reach each cell of the slab exactly once, in mixed order.
  for (int i = 0; i < 100; ++i) cells.push_back(Box3(I3((i * 37) % 10, 0, ((i * 37) / 10) % 10)));
  Region<int, 3> region = Scattered(cells);
  ASSERT_EQ(region.GetContents().size(), 100u);
  EXPECT_TRUE(region.ForceOptimizeByMerge("slab"));
  ASSERT_EQ(region.GetContents().size(), 1u);
  EXPECT_EQ(region.GetContents()[0], Box(I3(0, 0, 0), I3(10, 1, 10)));
}

TEST_F(RegionOptimizeLog, DefragmentationChoosesByMeanArea) {
  // Area 8 in one box: the truncated mean is 8, so it is defragmented.
  Region<int, 3> small = Scattered({Box(I3(0, 0, 0), I3(2, 2, 2)), Box(I3(4, 0, 0), I3(6, 2, 2))});
  // Two boxes of 2 x 2 x 2 give 16 / 2 = 8. Defragmentation has no churn test of its own, so it
  // runs at once.
  EXPECT_TRUE(small.OptimizeByDefragmentation("small"));
  EXPECT_EQ(small.GetChurn(), 0);
  EXPECT_TRUE(Logged("]Optimizing region3 by defragmentation - size: (6, 2, 2)"));
  EXPECT_TRUE(Logged("churn:0 ~size:2]resetting churn after optimize by defragmentation: small"));
  // Mean 9: a merge instead, with its churn test.
  Region<int, 3> big = Scattered({Box(I3(0, 0, 0), I3(3, 3, 1)), Box(I3(4, 0, 0), I3(7, 3, 1))});
  // Each box covers 3 x 3 x 1 = 9. The merge then needs churn above 2 / 4, which is 0 in integers,
  // and 0 does not exceed it.
  EXPECT_FALSE(big.OptimizeByDefragmentation("big"));  // churn 0: ignored
  EXPECT_EQ(big.GetChurn(), 1);
  EXPECT_TRUE(Logged("]ignoring optimize by defragmentation and calling optimize by merge: big"));
  Region<int, 3> one = Apart(1);
  // Unlike a merge, defragmentation reports true for a single box, and for an empty region as
  // well.
  EXPECT_TRUE(one.OptimizeByDefragmentation("one"));
  EXPECT_EQ(one.GetChurn(), 0);
  Region<int, 3> empty;
  EXPECT_TRUE(empty.OptimizeByDefragmentation("empty"));
  EXPECT_TRUE(empty.GetContents().empty());
}

TEST(RegionOptimize, DefragmentationKeepsCellsAndTags) {
  // 4 x 4 x 2: rods along x, slabs per z, and a tag per layer of y.
  Region<int, 3> region = UnitCells(4, [](int, int y, int) { return y % 2 + 1; });
  region.Intersect(Box(I3(0, 0, 0), I3(4, 4, 2)));
  const auto before = Cells(region);
  region.ForceOptimizeByDefragmentation("layers");
  EXPECT_EQ(Cells(region), before);
  EXPECT_EQ(region.GetChurn(), 0);
  int lastTag = 0;
  for (const Box3& c : region.GetContents()) {
    // Boxes come out grouped by tag in ascending order.
    EXPECT_LE(lastTag, c.tag);
    lastTag = c.tag;
  }
  // Layers next to each other in y differ in tag, so the best result is one 4 x 1 x 2 box for each
  // of the 4 layers.
  EXPECT_LE(region.GetContents().size(), 4u);
}

TEST(RegionOptimize, RealDefragmentationNeedsWholeBounds) {
  using P = Point<double, 3>;
  Region<double, 3> region(Cube<double, 3>(P(0.5, 0, 0), P(1.5, 1, 1), 0));
  try {
    // The area of 1 is small enough to choose defragmentation, which then meets the corner at 0.5.
    // The exception is caught by hand so that its text can be compared.
    region.OptimizeByDefragmentation("half");
    ADD_FAILURE() << "no exception";
  } catch (const core::Exception& e) {
    EXPECT_STREQ(e.what(), "Unsupported bounds");
  }
  ASSERT_EQ(region.GetContents().size(), 1u);
  EXPECT_EQ(region.GetContents()[0].min, P(0.5, 0, 0));
  // Several tags, one of them off the grid: nothing changes either.
  Region<double, 3> mixed;
  mixed.AddUnique(Cube<double, 3>(P(0, 0, 0), P(1, 1, 1), 1));
  mixed.AddUnique(Cube<double, 3>(P(2, 0, 0), P(2.5, 1, 1), 2));
  const int churn = mixed.GetChurn();
  // Tag 1 lies on the grid and could be defragmented alone. The unchanged boxes and churn below
  // show that nothing is stored when another tag is refused.
  EXPECT_THROW(mixed.ForceOptimizeByDefragmentation("mixed"), core::Exception);
  EXPECT_EQ(mixed.GetContents().size(), 2u);
  EXPECT_EQ(mixed.GetChurn(), churn);
  // A mean area above 8 merges instead and raises nothing.
  Region<double, 3> large(Cube<double, 3>(P(0.5, 0, 0), P(10.5, 1, 1), 0));
  large.AddUnique(Cube<double, 3>(P(20, 0, 0), P(30, 1, 1), 0));
  EXPECT_NO_THROW(large.OptimizeByDefragmentation("large"));
}

// Defragments a copy of `region`, giving the error's text ("" when none)
// and the box count after; a refused region keeps its box and churn.
template <typename S, int D>
std::function<void(std::string&, size_t&)> Defragmented(const Region<S, D>& region) {
  // Captures a copy, since the argument is often a temporary that is gone by the time the case
  // runs. Each run then works on a further copy and keeps the captured one for comparison.
  return [region](std::string& error, size_t& boxes) {
    Region<S, D> r = region;
    const int churn = r.GetChurn();
    try {
      r.ForceOptimizeByDefragmentation("walk");
    } catch (const core::Exception& e) {
      error = e.what();
      EXPECT_EQ(r.GetChurn(), churn);
      EXPECT_EQ(r.GetContents(), region.GetContents());
    }
    boxes = r.GetContents().size();
  };
}

// A pass cuts a rod per unit cell of every axis but the longest: bounds
// that are not finite, or need more than 2^20 rods, are refused before
// anything changes; up to that it runs.
TEST(RegionOptimize, DefragmentationRefusesBoundsItCouldNotWalk) {
  using P2 = Point<double, 2>;
  using P3 = Point<double, 3>;
  const double inf = std::numeric_limits<double>::infinity();
  // The width from lo to hi is 2^32 - 1, which does not fit in an int.
  const int lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  const char* const kNotFinite = "Unsupported bounds: a coordinate is not finite";
  const char* const kTooLarge =
      "Unsupported bounds: too large to defragment (more than 1048576 rods)";
  // The rods are the product of all sides but the longest. A box of 1025 x 1025 x 1024 needs 1025
  // * 1024 = 1049600 and is refused, 1025 x 1024 x 1024 needs exactly 1048576 and runs, and 1e15 x
  // 3 needs only 3. The literal for 2^53 + 1 has no exact double and rounds to 2^53.
  const struct {
    const char* name;
    std::function<void(std::string&, size_t&)> run;  // the error text and the boxes after
    const char* error;                               // null: runs
  } cases[] = {
      {"2-D to infinity",
       Defragmented(Region<double, 2>(Cube<double, 2>(P2(0, 0), P2(inf, inf), 0))), kNotFinite},
      {"3-D to infinity",
       Defragmented(Region<double, 3>(Cube<double, 3>(P3(0, 0, 0), P3(inf, 1, 1), 0))), kNotFinite},
      {"3-D from minus infinity",
       Defragmented(Region<double, 3>(Cube<double, 3>(P3(-inf, -inf, -inf), P3(1, 1, 1), 0))),
       kNotFinite},
      {"3-D to 1e308",
       Defragmented(Region<double, 3>(Cube<double, 3>(P3(0, 0, 0), P3(1e308, 1e308, 1e308), 0))),
       kTooLarge},
      {"3-D to 2^53 + 1",
       Defragmented(Region<double, 3>(
           Cube<double, 3>(P3(0, 0, 0), P3(9007199254740993.0, 2, 9007199254740993.0), 0))),
       kTooLarge},
      {"integer extremes", Defragmented(Region<int, 3>(Box(I3(lo, lo, lo), I3(hi, hi, hi)))),
       kTooLarge},
      {"2^20 rods and one more",
       Defragmented(Region<int, 3>(Box(I3(0, 0, 0), I3(1025, 1025, 1024)))), kTooLarge},
      {"2^20 rods", Defragmented(Region<int, 3>(Box(I3(0, 0, 0), I3(1025, 1024, 1024)))), nullptr},
      {"a long thin real region",
       Defragmented(Region<double, 2>(Cube<double, 2>(P2(0, 0), P2(1e15, 3), 0))), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    size_t boxes = 0;
    c.run(error, boxes);
    EXPECT_EQ(error, c.error ? c.error : "");
    // Each case starts with one box: a refused region keeps it, and one that runs ends in a single
    // box again.
    EXPECT_EQ(boxes, 1u);
  }
}

TEST(RegionOptimize, DefragmentationInTwoDimensions) {
  Region<int, 2> region;
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 3; ++y) region.AddUnique(Region<int, 2>(Box2(I2(x, y), 0)));
  // x is the longest side with 10, so there is one rod for each of the 3 values of y, and equal
  // rods side by side join.
  region.ForceOptimizeByDefragmentation("rect");
  ASSERT_EQ(region.GetContents().size(), 1u);
  EXPECT_EQ(region.GetContents()[0], Box2(I2(0, 0), I2(10, 3), 0));
}

TEST_F(RegionOptimizeLog, OctTreeTurnsAFullCubeIntoOneBox) {
  std::vector<Box3> cells;
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y)
      for (int z = 0; z < 4; ++z) cells.push_back(Box3(I3(x, y, z), 7));
  Region<int, 3> region = Scattered(cells);
  EXPECT_TRUE(region.ForceOptimizeByOctTree("full", 1));
  ASSERT_EQ(region.GetContents().size(), 1u);
  EXPECT_EQ(region.GetContents()[0], Box(I3(0, 0, 0), I3(4, 4, 4)));
  EXPECT_EQ(region.GetContents()[0].tag, 7);
  EXPECT_EQ(region.GetChurn(), 0);
  // The tree's cubes are at most 2 wide here, so the single box of side 4 shows that its pieces
  // are joined afterwards.
  EXPECT_TRUE(Logged("]OctTree max cube size: 2"));
  EXPECT_TRUE(Logged("]resetting churn after optimize by oct tree: full"));
}

TEST_F(RegionOptimizeLog, OctTreeOnAThinRegionOnlyMerges) {
  Region<int, 3> region = Scattered({Box3(I3(0, 0, 0)), Box3(I3(0, 0, 1)), Box3(I3(5, 0, 7))});
  EXPECT_TRUE(region.ForceOptimizeByOctTree("thin", 1));
  // With y only 1 thick the cube size is 0, so the tree is never started. The merge still joins
  // the cells at z = 0 and z = 1, leaving 2 boxes.
  EXPECT_FALSE(Logged("by oct tree - size"));
  EXPECT_EQ(region.GetContents().size(), 2u);
}

TEST_F(RegionOptimizeLog, OctTreeKeepsCellsAndTagsOfAnIrregularRegion) {
  auto tag = [](int x, int y, int z) { return ((x * 7 + y * 3 + z) % 5 == 0) ? 2 : 1; };
  Region<int, 3> region;
  for (int x = 1; x < 9; ++x)
    for (int y = 1; y < 9; ++y)
      for (int z = 1; z < 9; ++z)
        if ((x + y * z) % 3 != 0) region.AddUnique(Box3(I3(x, y, z), tag(x, y, z)));
  const auto before = Cells(region);
  EXPECT_TRUE(region.ForceOptimizeByOctTree("irregular", 1));
  EXPECT_EQ(Cells(region), before);
  EXPECT_TRUE(
      Logged("]WARNING: OptimizeByOctTree contains more than one tag type and may "
             "perform poorly. Consider OptimizeByMerge instead."));
  // The tags are handled in ascending order, so tag 1 leads and tag 2 ends the list.
  EXPECT_EQ(region.GetContents().front().tag, 1);
  EXPECT_EQ(region.GetContents().back().tag, 2);
}

TEST(RegionOptimize, OctTreeCubeSize) {
  // The values here fit the largest power of two not above half the shortest side: 6 gives 2, 17
  // gives 8 and 0.75 gives 0.25. A side of 1 gives 0 for integers, which means no tree.
  EXPECT_EQ((Region<int, 3>::GetOctTreeCubeSize(Box(I3(1, 1, 1), I3(7, 7, 7)))), 2);
  EXPECT_EQ((Region<int, 3>::GetOctTreeCubeSize(Box(I3(0, 0, 0), I3(1, 8, 8)))), 0);
  EXPECT_EQ((Region<int, 2>::GetOctTreeCubeSize(Box2(I2(0, 0), I2(64, 17), 0))), 8);
  EXPECT_EQ((Region<double, 1>::GetOctTreeCubeSize(Line1(P1(0), P1(0.75), 0))), 0.25);
}

TEST(RegionOptimize, RealOctTreeKeepsTheArea) {
  using P = Point<double, 2>;
  Region<double, 2> region;
  for (int i = 0; i < 40; ++i)
    region.AddUnique(Region<double, 2>(
        Cube<double, 2>(P(i * 0.3, 0), P(i * 0.3 + 0.3, 0.9 + (i % 3) * 0.1), 0)));
  const double before = region.GetArea();
  EXPECT_TRUE(region.ForceOptimizeByOctTree("real", 0.1));
  // The 40 columns cover about 0.3 * 39.9 = 11.97. Cutting and joining them changes how the sums
  // round, so the area is compared with a tolerance.
  EXPECT_NEAR(region.GetArea(), before, 1e-9);
}

}  // namespace
}  // namespace veldrin::csg
