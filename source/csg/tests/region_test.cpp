/*
 * Pins down how a region edits its list of tagged, half-open boxes: which boxes result, in what
 * order, and how the churn counter moves. Most tests build a region with a chosen churn, run one
 * edit, then compare the boxes as text and the churn lines a log collected meanwhile. Box order
 * and merging are part of the expected results, so an edit that covers the same space with other
 * boxes can still fail here. Others compare only the covered cells, where the split into boxes
 * doesn't matter. Read-only checks are observed through a recorder that must exist before the call
 * under test.
 */
#include "csg/region.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/failed_checks.h"
#include "csg/tests/region_fixture.h"

namespace veldrin::csg {
namespace {

using testing::ChurnLine;
using testing::ChurnLog;
using testing::Describe;
using testing::Make;
using veldrin::testing::FailedChecks;
using Access = detail::RegionAccess;

Cube1i L(int a, int b, int tag = 0) { return Cube1i(Point1i(a), Point1i(b), tag); }
Cube2i R(Point2i a, Point2i b, int tag = 0) { return Cube2i(a, b, tag); }
Cube3i B(Point3i a, Point3i b, int tag = 0) { return Cube3i(a, b, tag); }

// Gives expected boxes the same text form as Describe, which includes the tag after the #.
// Comparing the boxes themselves would miss a wrong tag.
std::vector<std::string> Texts(std::initializer_list<Cube2i> cubes) {
  return Describe(std::vector<Cube2i>(cubes));
}

TEST(RegionModel, ConstructionCopyAndAssignment) {
  const Region3i empty;
  EXPECT_TRUE(empty.GetContents().empty());
  EXPECT_EQ(empty.GetContents().capacity(), 0u);
  EXPECT_EQ(empty.GetChurn(), 0);

  // A box with no extent on one axis holds no space, so constructing from it gives a region
  // without boxes, for integer and real coordinates alike.
  EXPECT_TRUE(Region3i(B({0, 0, 0}, {0, 5, 5})).GetContents().empty());
  EXPECT_TRUE(Region3(Cube3(Point3(0, 0, 0), Point3(1, 0.0, 1))).GetContents().empty());
  const Region3i one(B({0, 0, 0}, {2, 2, 2}, 7));
  EXPECT_EQ(Describe(one), std::vector<std::string>{"((0, 0, 0) - (2, 2, 2))#7"});
  EXPECT_EQ(one.GetChurn(), 0);

  Region2i source =
      Make<int, 2>({R({0, 0}, {1, 1}, 1), R({5, 0}, {6, 1}, 2), R({9, 0}, {10, 1}, 3)}, 5);
  source.Subtract(R({100, 100}, {101, 101}));  // grows nothing, leaves spare capacity
  Access::SetReadOnly(source, true);
  const Region2i copy(source);
  EXPECT_EQ(Describe(copy), Describe(source));
  EXPECT_EQ(copy.GetChurn(), 5);
  // The copy allocates just what its three boxes need and doesn't take over the spare capacity of
  // the source.
  EXPECT_EQ(copy.GetContents().capacity(), 3u);
  Region2i writable = copy;
  writable.Clear();  // the copy is not read-only: no check fails

  Region2i target = Make<int, 2>({R({0, 0}, {9, 9})}, 0);
  Region2i minusTwo = Make<int, 2>({R({1, 1}, {2, 2}, 4)}, -2);
  target = minusTwo;
  EXPECT_EQ(target.GetChurn(), -2);
  EXPECT_EQ(Describe(target), Describe(minusTwo));
  // Self-assignment must keep the boxes. Clearing the target before reading the source would lose
  // them.
  target = target;
  EXPECT_EQ(Describe(target), Describe(minusTwo));

  // Assignment takes the read-only flag along.
  target = source;
  // While this object lives, failed checks are recorded in texts and the call carries on, so it
  // has to be declared before the call that fails.
  FailedChecks failed;
  target.Clear();
  EXPECT_EQ(failed.texts,
            std::vector<std::string>{"Assertion Failed: !_readOnly(source/csg/region:147)"});
}

// Each list holds the checks one call trips, in order, and so shows which mutators it goes
// through. Add(cube) reports its own 170, then 255 as Subtract(cube) does, then 194 as
// AddUnique(cube) does: it cuts the space free first and then appends. The numbers are part of the
// compared text, so a changed number or an extra or missing nested call fails the case.
TEST(RegionModel, EveryMutatorChecksTheReadOnlyFlagAtItsLine) {
  Region3i r = Make<int, 3>({B({0, 0, 0}, {4, 4, 4})});
  Access::SetReadOnly(r, true);
  // One box keeps the region overloads to a single round of nested checks. A second box would
  // repeat the inner numbers.
  const Region3i other(B({1, 1, 1}, {2, 2, 2}));
  const Point3i p(0, 0, 0);
  const Cube3i c = B({0, 0, 0}, {1, 1, 1});
  const struct {
    const char* name;
    void (*op)(Region3i&, const Region3i&, const Point3i&, const Cube3i&);
    std::vector<int> lines;
  } cases[] = {
      {"Clear", [](Region3i& r, auto&, auto&, auto&) { r.Clear(); }, {147}},
      {"ClearForLoad", [](Region3i& r, auto&, auto&, auto&) { r.ClearForLoad(); }, {147}},
      {"AppendForLoad", [](Region3i& r, auto&, auto&, auto& c) { r.AppendForLoad(c); }, {231}},
      {"Add(point)", [](Region3i& r, auto&, auto& p, auto&) { r.Add(p); }, {156, 170, 255, 194}},
      {"Add(point, tag)",
       [](Region3i& r, auto&, auto& p, auto&) { r.Add(p, 3); },
       {163, 170, 255, 194}},
      {"Add(cube)", [](Region3i& r, auto&, auto&, auto& c) { r.Add(c); }, {170, 255, 194}},
      {"Add(region)", [](Region3i& r, auto& o, auto&, auto&) { r.Add(o); }, {178, 170, 255, 194}},
      {"AddUnique(point)", [](Region3i& r, auto&, auto& p, auto&) { r.AddUnique(p); }, {187, 194}},
      {"AddUnique(cube)", [](Region3i& r, auto&, auto&, auto& c) { r.AddUnique(c); }, {194}},
      {"AddUnique(region)", [](Region3i& r, auto& o, auto&, auto&) { r.AddUnique(o); }, {231}},
      {"Subtract(point)", [](Region3i& r, auto&, auto& p, auto&) { r.Subtract(p); }, {248, 255}},
      {"Subtract(cube)", [](Region3i& r, auto&, auto&, auto& c) { r.Subtract(c); }, {255}},
      {"Subtract(region)", [](Region3i& r, auto& o, auto&, auto&) { r.Subtract(o); }, {325, 255}},
      {"Intersect(cube)", [](Region3i& r, auto&, auto&, auto& c) { r.Intersect(c); }, {380}},
      {"Intersect(region)", [](Region3i& r, auto& o, auto&, auto&) { r.Intersect(o); }, {407}},
      {"Translate", [](Region3i& r, auto&, auto& p, auto&) { r.Translate(p); }, {1134}},
      {"SetTag", [](Region3i& r, auto&, auto&, auto&) { r.SetTag(1); }, {1162}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case gets a new target because the recorder lets the edit go ahead after the failed
    // check, which would change the region for the next case.
    Region3i target;
    target = r;  // assignment keeps the flag, a copy would not
    FailedChecks failed;
    k.op(target, other, p, c);
    std::vector<std::string> expected;
    for (int line : k.lines)
      expected.push_back("Assertion Failed: !_readOnly(source/csg/region:" + std::to_string(line) +
                         ")");
    EXPECT_EQ(failed.texts, expected);
  }
  // The value operators work on a copy and never check.
  FailedChecks failed;
  const Region3i sum = r + c;
  const Region3i difference = r - c;
  const Region3i clipped = r & c;
  EXPECT_TRUE(failed.texts.empty());
  // The cube has 4 * 4 * 4 = 64 cells and the cut takes one.
  EXPECT_EQ(difference.GetArea(), 63);
  EXPECT_EQ(clipped.GetArea(), 1);
  EXPECT_EQ(Describe(r), std::vector<std::string>{"((0, 0, 0) - (4, 4, 4))#0"});
}

// With no recorder in place the failed check throws before anything is changed. Otherwise the
// added box would have merged and left (0) - (2).
TEST(RegionModel, AFailedCheckWithoutAHookThrowsAndLeavesTheRegion) {
  Region1i r = Make<int, 1>({L(0, 1)});
  Access::SetReadOnly(r, true);
  try {
    r.AddUnique(L(1, 2));
    FAIL() << "no exception";
  } catch (CrashException* e) {
    // The exception is thrown as a pointer, so the handler owns it and has to delete it.
    delete e;
  }
  EXPECT_EQ(Describe(r), std::vector<std::string>{"((0) - (1))#0"});
}

TEST(RegionAddUnique, MergesIntoTheLastBoxAndCascadesBackwards) {
  {
    SCOPED_TRACE("three unit cubes in a row");
    ChurnLog log;
    Region3i r;
    // Only the first cell counts as a new box. The next two extend the last box, which neither
    // changes the churn nor writes a log line.
    for (int x = 0; x < 3; ++x) r.AddUnique(Point3i(x, 0, 0));
    EXPECT_EQ(Describe(r), std::vector<std::string>{"((0, 0, 0) - (3, 1, 1))#0"});
    EXPECT_EQ(r.GetChurn(), 1);
    EXPECT_EQ(log.Lines(), (std::vector<ChurnLine>{{1, 0, "incremented churn in add unique"}}));
  }
  {
    SCOPED_TRACE("cascade");
    ChurnLog log;
    Region2i r;
    r.AddUnique(R({0, 0}, {2, 1}));
    r.AddUnique(R({0, 1}, {1, 2}));
    EXPECT_EQ(r.GetChurn(), 2);
    // This box joins the last one into (0, 1) - (2, 2), which now lines up with the box before it,
    // so those two join as well. The second merge removes a box from the list and takes the churn
    // from 2 back to 1.
    r.AddUnique(R({1, 1}, {2, 2}));
    EXPECT_EQ(Describe(r), Texts({R({0, 0}, {2, 2})}));
    EXPECT_EQ(r.GetChurn(), 1);
    // A log line holds the churn after the change, then a box count, then the text. The counts
    // here are taken before the list changes: 0 and 1 ahead of the appends, 2 ahead of the
    // removal.
    EXPECT_EQ(log.Lines(),
              (std::vector<ChurnLine>{{1, 0, "incremented churn in add unique"},
                                      {2, 1, "incremented churn in add unique"},
                                      {1, 2, "decremented churn in add unique due to merge"}}));
  }
  {
    SCOPED_TRACE("below zero");
    Region1i r = Make<int, 1>({L(0, 1), L(2, 3)}, 0);
    // Filling the gap joins the last box for free, then joins the first and lowers the churn from
    // 0 to -1. The counter has no floor at zero.
    r.AddUnique(L(1, 2));
    EXPECT_EQ(Describe(r), std::vector<std::string>{"((0) - (3))#0"});
    EXPECT_EQ(r.GetChurn(), -1);
  }
  {
    SCOPED_TRACE("tags differ, only the last box is tried, empty boxes");
    ChurnLog log;
    Region1i r;
    r.AddUnique(L(0, 1, 1));
    r.AddUnique(L(1, 2, 2));
    EXPECT_EQ(r.GetContents().size(), 2u);
    EXPECT_EQ(r.GetChurn(), 2);
    Region1i gap = Make<int, 1>({L(0, 1), L(5, 6)}, 0);
    // The new box touches the first box, but only the last one, (5) - (6), is tried, so it is
    // appended as a third box.
    gap.AddUnique(L(1, 2));
    EXPECT_EQ(gap.GetContents().size(), 3u);
    EXPECT_EQ(gap.GetChurn(), 1);
    const size_t linesBefore = log.Lines().size();
    Region3i flat;
    flat.AddUnique(B({0, 0, 0}, {0, 5, 5}));
    Region3 realFlat;
    realFlat.AddUnique(Cube3(Point3(0, 0, 0), Point3(1, 1, 0.0)));
    EXPECT_TRUE(flat.GetContents().empty());
    EXPECT_TRUE(realFlat.GetContents().empty());
    // Boxes without extent are dropped before any counting, so no log line appears for them.
    EXPECT_EQ(log.Lines().size(), linesBefore);
  }
}

TEST(RegionAddUnique, RegionsAppendWithoutMergingAndAddTheirChurn) {
  Region1i r = Make<int, 1>({L(0, 1)}, 4);
  const Region1i empty = Make<int, 1>({}, 3);
  const Region1i next = Make<int, 1>({L(1, 2)}, -1);
  ChurnLog log;
  // A region without boxes still hands over its churn: 4 + 3 = 7.
  r.AddUnique(empty);
  EXPECT_EQ(r.GetChurn(), 7);
  r.AddUnique(next);
  // The two boxes touch and share a tag, yet stay apart, because adding a whole region appends its
  // boxes as they are. Other tests rely on this to keep neighbours unmerged.
  EXPECT_EQ(Describe(r), (std::vector<std::string>{"((0) - (1))#0", "((1) - (2))#0"}));
  EXPECT_EQ(r.GetChurn(), 6);
  EXPECT_EQ(log.Lines(),
            (std::vector<ChurnLine>{{7, 1, "merged other region's churn of 3 in add unique"},
                                    {6, 2, "merged other region's churn of -1 in add unique"}}));
  // Itself: the boxes double up, the churn doubles.
  r.AddUnique(r);
  EXPECT_EQ(r.GetContents().size(), 4u);
  EXPECT_EQ(r.GetChurn(), 12);
}

TEST(RegionAdd, TheAddedTagTakesTheOverlap) {
  Region2i r(R({0, 0}, {4, 1}, 1));
  // The old box is cut around the new one first, leaving 0 to 1 and 2 to 4, and the new box goes
  // at the end with its own tag.
  r.Add(R({1, 0}, {2, 1}, 2));
  EXPECT_EQ(Describe(r), Texts({R({0, 0}, {1, 1}, 1), R({2, 0}, {4, 1}, 1), R({1, 0}, {2, 1}, 2)}));

  ChurnLog log;
  Region2i unchanged = r;
  // Unlike AddUnique, Add works box by box and doesn't take the other region's churn, so the 9 has
  // no effect when there are no boxes.
  unchanged.Add(Make<int, 2>({}, 9));
  EXPECT_EQ(Describe(unchanged), Describe(r));
  EXPECT_EQ(unchanged.GetChurn(), r.GetChurn());
  EXPECT_TRUE(log.Lines().empty());

  Region2 a, b;
  // A point stands for a box of side 1 that starts at it, also with real coordinates, and its tag
  // defaults to 0.
  a.Add(Point2(0.5, 0.5));
  b.Add(Point2(0.5, 0.5), 0);
  EXPECT_EQ(Describe(a), std::vector<std::string>{"((0.50, 0.50) - (1.50, 1.50))#0"});
  EXPECT_EQ(Describe(a), Describe(b));

  // Adding a region to itself keeps its space.
  Region2i self = Make<int, 2>({R({0, 0}, {2, 2}, 1), R({2, 0}, {3, 1}, 2)});
  // Compares the covered cells instead of the boxes, since cutting and appending while adding to
  // itself may reorder or split them.
  const auto cells = testing::Cells(self);
  self.Add(self);
  EXPECT_EQ(testing::Cells(self), cells);
  // Adding one of its own boxes reads no reallocated storage.
  self.Add(self.GetContents()[0]);
  EXPECT_EQ(testing::Cells(self), cells);
}

TEST(RegionSubtract, PiecesInSlabOrderAppendedAfterThePass) {
  ChurnLog log;
  Region2i r(R({0, 0}, {4, 4}, 3));
  // The x axis is cut first, giving full-height pieces left and right of the cut. Only the column
  // from 1 to 2 is then split in y, below and above. The first piece takes the place of the old
  // box and the other three are appended, so the churn rises by 3. The pieces keep tag 3; the
  // cut's tag 8 plays no part.
  r.Subtract(R({1, 1}, {2, 2}, 8));
  EXPECT_EQ(Describe(r), Texts({R({0, 0}, {1, 4}, 3), R({2, 0}, {4, 4}, 3), R({1, 0}, {2, 1}, 3),
                                R({1, 2}, {2, 4}, 3)}));
  EXPECT_EQ(r.GetChurn(), 3);
  EXPECT_EQ(log.Lines(), (std::vector<ChurnLine>{{3, 4, "added 3 cubes in subtract"}}));

  Region2i shaved(R({0, 0}, {4, 4}, 3));
  // One piece remains and replaces the box in place, so nothing is appended and the churn stays 0.
  shaved.Subtract(R({2, 0}, {4, 4}));
  EXPECT_EQ(Describe(shaved), Texts({R({0, 0}, {2, 4}, 3)}));
  EXPECT_EQ(shaved.GetChurn(), 0);

  Region3i inside(B({0, 0, 0}, {3, 3, 3}, 5));
  inside.Subtract(B({1, 1, 1}, {2, 2, 2}));
  EXPECT_EQ(inside.GetContents().size(), 6u);
  EXPECT_EQ(Describe(inside)[0], "((0, 0, 0) - (1, 3, 3))#5");
  // Later axes are cut within what the earlier ones left, so the last piece is only the single
  // cell above the hole in z.
  EXPECT_EQ(Describe(inside)[5], "((1, 1, 2) - (2, 2, 3))#5");
  EXPECT_EQ(inside.GetChurn(), 5);
}

TEST(RegionSubtract, CoveredBoxesAreReplacedByTheLastUnexamined) {
  // A, B, C: the cut covers A and C.
  Region1i r = Make<int, 1>({L(0, 1, 1), L(5, 6, 2), L(2, 3, 3)}, 0);
  ChurnLog log;
  // A is covered, so C moves into its slot and is examined there in turn. Skipping the moved box
  // would leave it uncut. B is the one that survives.
  r.Subtract(L(0, 4));
  EXPECT_EQ(Describe(r), std::vector<std::string>{"((5) - (6))#2"});
  EXPECT_EQ(r.GetChurn(), -2);
  // Both lines show 3 boxes, since the list is shortened only once the pass is over.
  EXPECT_EQ(log.Lines(), (std::vector<ChurnLine>{{-1, 3, "elimininated cube in subtract"},
                                                 {-2, 3, "elimininated cube in subtract"}}));
}

TEST(RegionSubtract, EdgeCases) {
  ChurnLog log;
  Region2i touching(R({0, 0}, {2, 2}));
  // Boxes that share just a corner or a side have no common space, as upper bounds are exclusive,
  // so neither cut changes anything.
  touching.Subtract(R({2, 2}, {3, 3}));
  touching.Subtract(R({2, 0}, {3, 2}));
  EXPECT_EQ(Describe(touching), Texts({R({0, 0}, {2, 2})}));

  Region2i flatCut(R({0, 0}, {4, 4}, 1));
  // The cut lies inside the box but has no width. It must not split the box in two along x = 2.
  flatCut.Subtract(R({2, 1}, {2, 3}));
  EXPECT_EQ(Describe(flatCut), Texts({R({0, 0}, {4, 4}, 1)}));
  EXPECT_EQ(flatCut.GetChurn(), 0);

  Region3i cell(B({0, 0, 0}, {2, 1, 1}));
  cell.Subtract(Point3i(1, 0, 0));
  EXPECT_EQ(Describe(cell), std::vector<std::string>{"((0, 0, 0) - (1, 1, 1))#0"});
  Region1 real(Line1(Point1(0), Point1(2)));
  // Removes 0.5 to 1.5, a length of 1 from the point onwards, and leaves a piece on each side.
  real.Subtract(Point1(0.5));
  EXPECT_EQ(Describe(real),
            (std::vector<std::string>{"((0.00) - (0.50))#0", "((1.50) - (2.00))#0"}));

  Region1i empty;
  empty.Subtract(L(0, 5));
  empty.Subtract(Region1i());
  EXPECT_EQ(empty.GetChurn(), 0);
  EXPECT_TRUE(log.Lines().size() == 1u);  // only the real region's added piece

  Region2i self = Make<int, 2>({R({0, 0}, {1, 1}), R({1, 0}, {2, 1}, 4), R({5, 5}, {6, 6})}, 1);
  // The region being cut is also the list of cuts, so it must stay readable while its boxes
  // vanish. Three removals take the churn from 1 to -2.
  self.Subtract(self);
  EXPECT_TRUE(self.GetContents().empty());
  EXPECT_EQ(self.GetChurn(), -2);
}

// A table of random-ish edits checked against plain cell sets.
TEST(RegionSubtract, RemovesExactlyTheCellsOfTheCut) {
  Region3i region;
  uint32_t seed = 12345;
  // A fixed seed repeats the same draws on every run, with the unsigned product wrapping by
  // design. The low bits of such a generator repeat quickly, so the lowest 8 are shifted out.
  auto next = [&seed](int range) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
  };
  for (int step = 0; step < 200; ++step) {
    // C++ leaves the order of these three calls open, so compilers may build different boxes. The
    // checks below hold for any box.
    const Point3i a(next(8), next(8), next(8));
    const Point3i size(1 + next(4), 1 + next(4), 1 + next(4));
    const Cube3i box(a, a + size, next(3));
    auto before = testing::Cells(region);
    Region3i expectedCut(box);
    if (step % 3 == 0) {
      region.Subtract(box);
      // Cells are matched by position, whatever their tag, which lets the cut's own cells remove
      // those of differently tagged boxes.
      for (const auto& cell : testing::Cells(expectedCut)) before.erase(cell);
    } else {
      region.Add(box);
      for (const auto& cell : testing::Cells(expectedCut)) before.erase(cell);
      for (const auto& cell : testing::Cells(expectedCut)) before.insert(cell);
    }
    ASSERT_EQ(testing::Cells(region), before) << "step " << step;
    // The cell comparison doesn't cover tags, so the tag is probed at the box's corner: the new
    // tag after an add, 0 where a subtract left nothing.
    ASSERT_EQ(region.GetTag(a), step % 3 == 0 ? 0 : box.tag) << "step " << step;
  }
}

TEST(RegionIntersect, WithABoxInPlace) {
  Region1i r = Make<int, 1>({L(0, 2, 1), L(10, 11, 2), L(3, 5, 3), L(20, 21, 4), L(6, 9, 5)}, 7);
  // A box that misses the clip is replaced by the last one, which is then clipped in that slot. So
  // (6) - (9) moves into second place as (6) - (8), ahead of (3) - (5). The clip's tag 99 is
  // ignored and the churn stays 7.
  r.Intersect(L(1, 8, 99));
  EXPECT_EQ(Describe(r),
            (std::vector<std::string>{"((1) - (2))#1", "((6) - (8))#5", "((3) - (5))#3"}));
  EXPECT_EQ(r.GetChurn(), 7);

  Region2i touching(R({0, 0}, {1, 1}));
  touching.Intersect(R({1, 1}, {2, 2}));
  EXPECT_TRUE(touching.GetContents().empty());
  Region2i flat(R({0, 0}, {4, 4}));
  flat.Intersect(R({1, 1}, {1, 3}));
  EXPECT_TRUE(flat.GetContents().empty());
}

TEST(RegionIntersect, WithARegionRebuildsInThisRegionsOrderAndTags) {
  const Region2i other = Make<int, 2>({R({0, 0}, {2, 2}, 7), R({2, 0}, {4, 2}, 8)});
  Region2i r = Make<int, 2>({R({1, 1}, {3, 3}, 1), R({9, 9}, {10, 10}, 2)}, 40);
  ChurnLog log;
  // For each box in turn the clips against the other region are gathered and then appended. Here
  // they are (1, 1) - (2, 2) and (2, 1) - (3, 2), which join because both carry tag 1 and not the
  // other region's 7 and 8.
  r.Intersect(other);
  // The two clips of the first box carry its tag and merge.
  EXPECT_EQ(Describe(r), Texts({R({1, 1}, {3, 2}, 1)}));
  // The boxes are rebuilt from nothing, so the old churn of 40 is gone and only the one new box
  // counts.
  EXPECT_EQ(r.GetChurn(), 1);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], (ChurnLine{1, 1, "merged other region's churn of 1 in add unique"}));
  // The second box meets nothing in the other region, yet its empty result is still merged and
  // logged with a churn of 0.
  EXPECT_EQ(lines[2], (ChurnLine{1, 1, "merged other region's churn of 0 in add unique"}));

  Region2i self =
      Make<int, 2>({R({0, 0}, {1, 1}, 1), R({1, 0}, {2, 1}, 2), R({0, 5}, {1, 6}, 3)}, -4);
  const auto before = Describe(self);
  self.Intersect(self);
  EXPECT_EQ(Describe(self), before);
  // Each of the three boxes survives as one new box, so the churn becomes 3 whatever it was
  // before.
  EXPECT_EQ(self.GetChurn(), 3);

  Region2i none = Make<int, 2>({R({0, 0}, {1, 1})}, 5);
  none.Intersect(Region2i());
  EXPECT_TRUE(none.GetContents().empty());
  EXPECT_EQ(none.GetChurn(), 0);
}

TEST(RegionClear, ResetsChurnKeepsStorageAndLogsTheOldSize) {
  Region1i r = Make<int, 1>({L(0, 1), L(2, 3), L(4, 5)}, 9);
  ChurnLog log;
  const size_t capacity = r.GetContents().capacity();
  r.Clear();
  EXPECT_TRUE(r.GetContents().empty());
  EXPECT_EQ(r.GetContents().capacity(), capacity);
  EXPECT_EQ(r.GetChurn(), 0);
  r.Clear();
  // The first number is the churn after the reset, the second the box count before it. Clearing an
  // empty region still writes a line.
  EXPECT_EQ(log.Lines(), (std::vector<ChurnLine>{{0, 3, "resetting churn on clear"},
                                                 {0, 0, "resetting churn on clear"}}));
}

TEST(RegionLoad, TakesTheBoxesAsTheyStandAndLeavesTheChurn) {
  Region2i r = Make<int, 2>({R({0, 0}, {1, 1}), R({2, 0}, {3, 1}), R({4, 0}, {5, 1})}, -4);
  ChurnLog log;
  const size_t capacity = r.GetContents().capacity();
  r.ClearForLoad();
  EXPECT_TRUE(r.GetContents().empty());
  EXPECT_EQ(r.GetContents().capacity(), capacity);
  // What AddUnique would drop or merge: a flat box, one that continues the
  // last, one that overlaps it, an inverted one.
  const std::initializer_list<Cube2i> boxes = {R({0, 0}, {0, 5}, 1), R({0, 0}, {2, 1}),
                                               R({2, 0}, {4, 1}), R({3, 0}, {6, 1}, 2),
                                               R({5, 5}, {1, 1}, 3)};
  for (const Cube2i& box : boxes) r.AppendForLoad(box);
  // Loading skips the merging and dropping that AddUnique does, so a loaded region may hold
  // overlapping, flat or inverted boxes. Code that reads a region can't take disjoint boxes for
  // granted.
  EXPECT_EQ(Describe(r), Texts(boxes));
  EXPECT_EQ(r.GetChurn(), -4);
  EXPECT_TRUE(log.Lines().empty());

  Region3 real;
  real.AppendForLoad(Cube3(Point3(0, 0, 0), Point3(1, 1, 0.0), 4));
  EXPECT_EQ(Describe(real),
            std::vector<std::string>{"((0.00, 0.00, 0.00) - (1.00, 1.00, 0.00))#4"});
  EXPECT_EQ(real.GetChurn(), 0);
}

TEST(RegionOperators, CopyThenOperate) {
  const Region1i a = Make<int, 1>({L(0, 4, 1)}, 2);
  const Region1i b(L(2, 6, 2));
  EXPECT_EQ(Describe(a + b), (std::vector<std::string>{"((0) - (2))#1", "((2) - (6))#2"}));
  // Trimming the left box to (0) - (2) costs nothing and appending the right one adds 1 to the
  // churn of 2.
  EXPECT_EQ((a + b).GetChurn(), 3);
  EXPECT_EQ(Describe(a - b), std::vector<std::string>{"((0) - (2))#1"});
  EXPECT_EQ(Describe(a & L(1, 3)), std::vector<std::string>{"((1) - (3))#1"});
  EXPECT_EQ(Describe(a & b), std::vector<std::string>{"((2) - (4))#1"});
  Region1i c = a;
  // The new piece has the tag of the last box and continues it, giving (0) - (5), from which the
  // next line cuts the first cell.
  c += L(4, 5, 1);
  c -= Region1i(L(0, 1));
  EXPECT_EQ(Describe(c), (std::vector<std::string>{"((1) - (5))#1"}));
}

TEST(RegionTags, SetTagAddsTheBoxCountTranslateLeavesTheChurn) {
  Region2i r = Make<int, 2>({R({0, 0}, {1, 1}, 1), R({1, 0}, {2, 1}, 2)}, 3);
  r.SetTag(2);
  // The churn grows by the number of boxes, 3 + 2, although the second box had tag 2 already. The
  // boxes now share a tag and a side but are not merged.
  EXPECT_EQ(r.GetChurn(), 5);
  EXPECT_EQ(Describe(r), Texts({R({0, 0}, {1, 1}, 2), R({1, 0}, {2, 1}, 2)}));
  Region2i none;
  none.SetTag(4);
  EXPECT_EQ(none.GetChurn(), 0);

  const Region2i before = r;
  r.Translate(Point2i(5, -3));
  EXPECT_EQ(r.GetChurn(), 5);
  EXPECT_TRUE(r.Contains(Point2i(5, -3)));
  EXPECT_FALSE(r.Contains(Point2i(0, 0)));
  r.Translate(Point2i(-5, 3));
  EXPECT_EQ(Describe(r), Describe(before));

  Region2i readOnly = before;
  Access::SetReadOnly(readOnly, true);
  FailedChecks failed;
  // The move happens on a copy, so a read-only region can be used and no check fails. The churn of
  // 5 goes along.
  const Region2i moved = readOnly.Translated(Point2i(1, 1));
  EXPECT_TRUE(failed.texts.empty());
  EXPECT_EQ(moved.GetChurn(), 5);
  EXPECT_EQ(Describe(moved), Texts({R({1, 1}, {2, 2}, 2), R({2, 1}, {3, 2}, 2)}));
  Region2i writable = moved;
  writable.SetTag(0);
  EXPECT_TRUE(failed.texts.empty());
}

}  // namespace
}  // namespace veldrin::csg
