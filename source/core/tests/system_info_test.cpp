/*
 * Checks the text that describes the machine: byte counts with units, the memory report in the
 * log, and the system name read from os-release style text. The formatting and parsing helpers are
 * tested on fixed input, while the report and the version come from the machine running the test,
 * so there only labels, levels and non-zero values are checked.
 */
#include "core/system_info.h"

#include <gtest/gtest.h>

#include "core/tests/category_level.h"
#include "core/tests/log_file.h"

namespace veldrin::platform {
namespace {

TEST(SystemInfo, ByteCountsScaleUpToPetabytesWithThreeDecimals) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  // A unit is left only above 1024, so exactly 1024 stays in B and 1048576 in KB. PB is the last
  // unit: 2^62 / 2^50 gives 4096 PB.
  const Case cases[] = {
      {0, " Label: 0.000 B (0 bytes)"},
      {1024, " Label: 1024.000 B (1024 bytes)"},
      {1536, " Label: 1.500 KB (1536 bytes)"},
      {1048576, " Label: 1024.000 KB (1048576 bytes)"},
      {3ull << 30, " Label: 3.000 GB (3221225472 bytes)"},
      {1ull << 62, " Label: 4096.000 PB (4611686018427387904 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::FormatBytes("Label: ", c.bytes), c.text);
}

TEST(SystemInfo, MemoryReportGoesToSysinfoAtTheRequestedLevel) {
  testing::LogFile file;
  {
    // One step below the level of the report, so none of its lines may reach the log.
    testing::ScopedCategoryLevel level(log::categories.sysinfo, 4);
    LogMemoryStats("Finished Loading Client", 5);
    EXPECT_TRUE(file.Messages().empty());
  }
  testing::ScopedCategoryLevel level(log::categories.sysinfo, 5);
  LogMemoryStats("Finished Loading Client", 5);
  const auto messages = file.Messages();
  // Stops the test on a wrong count, since the lines are indexed below.
  ASSERT_EQ(messages.size(), 6u);
  const char* const parts[] = {"sysinfo | Memory Stats: Finished Loading Client",
                               "sysinfo |  Total System Memory:     ",
                               "sysinfo |  Current Memory Usage:    ",
                               "sysinfo |  Total Address Space:     ",
                               "sysinfo |  Available Address Space: ",
                               "sysinfo |  Used Address Space:      "};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_NE(messages[i].find(parts[i]), std::string::npos) << messages[i];
    EXPECT_NE(messages[i].find("|  5 | "), std::string::npos) << messages[i];
  }
  // This process has memory, and some of its address space in use.
  EXPECT_EQ(messages[1].find("(0 bytes)"), std::string::npos) << messages[1];
  EXPECT_EQ(messages[2].find("(0 bytes)"), std::string::npos) << messages[2];
  EXPECT_EQ(messages[5].find("(0 bytes)"), std::string::npos) << messages[5];
}

TEST(SystemInfo, ProductNameIsThePrettyNameUnquoted) {
  EXPECT_EQ(
      detail::ParsePrettyName("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
      "Debian GNU/Linux 12 (bookworm)");
  // Only the outer quotes go: double quotes inside single ones stay, and the next case turns a
  // backslash and quote into a plain quote.
  EXPECT_EQ(detail::ParsePrettyName("PRETTY_NAME='Single \"quoted\"'"), "Single \"quoted\"");
  EXPECT_EQ(detail::ParsePrettyName("PRETTY_NAME=\"say \\\"hi\\\"\""), "say \"hi\"");
  EXPECT_EQ(detail::ParsePrettyName("PRETTY_NAME=Plain"), "Plain");
  // NAME alone does not count as PRETTY_NAME; a missing key and a value of 256 characters both
  // give an empty result.
  EXPECT_EQ(detail::ParsePrettyName("NAME=Debian\n"), "");
  EXPECT_EQ(detail::ParsePrettyName("PRETTY_NAME=" + std::string(256, 'x')), "");
}

TEST(SystemInfo, ThisMachineHasAVersion) { EXPECT_FALSE(GetOSVersion().empty()); }

}  // namespace
}  // namespace veldrin::platform
