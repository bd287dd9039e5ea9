#include "core/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace veldrin::core {
namespace {

TEST(TimeBasedUuid, IsVersionOneWithARandomMulticastNodeAndNeverRepeats) {
  // Version 1 in the third group, the RFC variant in the fourth, and the
  // node's first octet odd (multicast): not a network card's address.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    const std::string uuid = NewTimeBasedUuid();
    ASSERT_TRUE(std::regex_match(uuid, form)) << uuid;
    EXPECT_EQ(std::stoi(uuid.substr(24, 2), nullptr, 16) & 1, 1) << uuid;
    ASSERT_TRUE(seen.insert(uuid).second) << "repeated " << uuid;
  }
}

}  // namespace
}  // namespace veldrin::core
