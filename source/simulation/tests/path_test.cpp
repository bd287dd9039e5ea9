// Joining, cutting and measuring paths.
#include "simulation/jobs/path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/log_file.h"
#include "dm/store.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"

namespace veldrin::simulation {
namespace {

using csg::Point3;
using Points = Path::Points;

class PathTest : public ::testing::Test {
 protected:
  PathTest() {
    om::RegisterObjectTypes(store_);
    a_ = store_.AllocObject<om::Entity>();
    b_ = store_.AllocObject<om::Entity>();
  }

  PathPtr Make(const Points& points, const Point3& poi = Point3(0, 0, 0)) {
    return std::make_shared<Path>(points, a_, b_, poi);
  }
  bool Logged(const veldrin::testing::LogFile& log, const std::string& text) const {
    const auto lines = log.Messages();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  dm::Store store_{1, "game"};
  std::shared_ptr<om::Entity> a_;
  std::shared_ptr<om::Entity> b_;
};

TEST_F(PathTest, MeasuresStraightAndAlongTheSegments) {
  const PathPtr single = Make({Point3(1, 2, 3)});
  EXPECT_EQ(single->GetDistance(), 0.0);
  EXPECT_EQ(single->GetPathLength(), 0.0);
  const PathPtr bent = Make({Point3(0, 0, 0), Point3(3, 0, 0), Point3(3, 0, 4)});
  EXPECT_DOUBLE_EQ(bent->GetDistance(), 5.0);
  EXPECT_DOUBLE_EQ(bent->GetPathLength(), 7.0);
}

struct CombineCase {
  const char* name;
  std::vector<Points> paths;  // an empty entry stands for a null path
  Points expected;
};

const CombineCase kCombineCases[] = {
    {"one path is copied",
     {{Point3(0, 0, 0), Point3(1, 0, 0)}},
     {Point3(0, 0, 0), Point3(1, 0, 0)}},
    {"a shared seam point is kept once",
     {{Point3(0, 0, 0), Point3(1, 0, 0)}, {Point3(1, 0, 0), Point3(2, 0, 0)}},
     {Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0)}},
    {"a single point equal to the end adds nothing",
     {{Point3(0, 0, 0), Point3(1, 0, 0)}, {Point3(1, 0, 0)}},
     {Point3(0, 0, 0), Point3(1, 0, 0)}},
    {"null entries anywhere are skipped",
     {{}, {Point3(0, 0, 0)}, {}, {Point3(1, 0, 0)}, {}},
     {Point3(0, 0, 0), Point3(1, 0, 0)}},
};

TEST_F(PathTest, CombineJoinsThePointsInOrder) {
  for (const CombineCase& c : kCombineCases) {
    SCOPED_TRACE(c.name);
    std::vector<PathPtr> paths;
    for (const Points& points : c.paths) paths.push_back(points.empty() ? nullptr : Make(points));
    const PathPtr combined = CombinePaths(paths);
    ASSERT_NE(combined, nullptr);
    EXPECT_EQ(combined->GetPoints(), c.expected);
  }
}

TEST_F(PathTest, CombineOfNothingIsNull) {
  EXPECT_EQ(CombinePaths({}), nullptr);
  EXPECT_EQ(CombinePaths({nullptr, nullptr}), nullptr);
}

TEST_F(PathTest, CombineTakesTheSourceOfTheFirstAndTheEndOfTheLast) {
  const PathPtr first = std::make_shared<Path>(Points{Point3(0, 0, 0)}, a_, a_, Point3(5, 5, 5));
  const PathPtr last = std::make_shared<Path>(Points{Point3(1, 0, 0)}, b_, b_, Point3(7, 7, 7));
  const PathPtr combined = CombinePaths({first, last});
  EXPECT_EQ(combined->GetSource().lock(), a_);
  EXPECT_EQ(combined->GetDestination().lock(), b_);
  EXPECT_EQ(combined->GetDestinationPointOfInterest(), Point3(7, 7, 7));
}

TEST_F(PathTest, CombineWarnsOfGapsOfTwoOrMore) {
  const auto level = log::categories.simulation.pathfinder.astar.level;
  log::categories.simulation.pathfinder.astar.level = 1;
  {
    veldrin::testing::LogFile log;
    CombinePaths({Make({Point3(0, 0, 0)}), Make({Point3(1.9, 0, 0)})});
    EXPECT_FALSE(Logged(log, "Combined paths are not adjacent"));
  }
  {
    veldrin::testing::LogFile log;
    const PathPtr combined = CombinePaths({Make({Point3(0, 0, 0)}), Make({Point3(2, 0, 0)})});
    EXPECT_TRUE(Logged(log, "Combined paths are not adjacent. Distance between paths = 2"));
    EXPECT_EQ(combined->GetPoints().size(), 2u);
  }
  log::categories.simulation.pathfinder.astar.level = level;
}

TEST_F(PathTest, SubsetCopiesTheRangeAndRefusesBadIndices) {
  const PathPtr path = Make({Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0)}, Point3(9, 9, 9));
  const PathPtr start = CreatePathSubset(path, 0, 0);
  EXPECT_EQ(start->GetPoints(), Points{Point3(0, 0, 0)});
  EXPECT_EQ(start->GetDestinationPointOfInterest(), Point3(9, 9, 9));
  EXPECT_EQ(CreatePathSubset(path, 1, 2)->GetPoints(), (Points{Point3(1, 0, 0), Point3(2, 0, 0)}));

  const std::pair<int, int> bad[] = {{-1, 0}, {0, 3}, {2, 1}, {3, 3}};
  for (const auto& [first, last] : bad) {
    SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(last));
    EXPECT_THROW(CreatePathSubset(path, first, last), std::out_of_range);
  }
  EXPECT_THROW(CreatePathSubset(nullptr, 0, 0), std::invalid_argument);
  EXPECT_EQ(path->GetPoints().size(), 3u);
}

}  // namespace
}  // namespace veldrin::simulation
