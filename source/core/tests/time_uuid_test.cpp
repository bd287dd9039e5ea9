#include "core/time_uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace veldrin::core {
namespace {

TEST(TimeUuid, FieldsLandWhereVersionOneKeepsThem) {
  EXPECT_EQ(detail::FormatTimeUuid(0x0123456789ABCDEFULL, 0x3FFF, 0xFEDCBA987654ULL),
            "89abcdef-4567-1123-bfff-fedcba987654");
  EXPECT_EQ(detail::FormatTimeUuid(0, 0, 0), "00000000-0000-1000-8000-000000000000");
}

TEST(TimeUuid, NewIdsAreDistinctAndCarryARandomMulticastNode) {
  std::set<std::string> seen;
  std::string node;
  for (int i = 0; i < 1000; ++i) {
    const std::string uuid = NewTimeUuid();
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '1');
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
    // The node's first octet has its multicast bit set: never a network card's.
    EXPECT_EQ(std::stoi(uuid.substr(24, 2), nullptr, 16) & 1, 1) << uuid;
    if (node.empty()) node = uuid.substr(24);
    EXPECT_EQ(uuid.substr(24), node) << "one node per process";
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace veldrin::core
