/*
 * Checks the message that a SessionRecord fills for one play session, and the helpers that turn
 * moments, durations, processor leaves and memory sizes into its values. Each message test builds
 * its own record, drives it and reads the result back from the JSON node. The current moment is
 * passed in as an argument, so the expected times are fixed texts and don't depend on the clock.
 */
#include "lib/analytics/session_record.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "core/tests/german_locale.h"
#include "lib/analytics/machine_info.h"
#include "lib/analytics/time_text.h"

namespace veldrin::analytics {
namespace {

using boost::posix_time::hours;
using boost::posix_time::microseconds;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using boost::posix_time::time_from_string;

// The half second before the full minute shows that texts cut to the minute are truncated, not
// rounded: 14:05:59.5 must read 14:05.
const ptime kStart = time_from_string("2016-03-07 14:05:59.5");

// Collects the names in iteration order, so comparing the result finds a moved key as well as a
// missing or an extra one.
std::vector<std::string> Keys(const json::Node& message) {
  std::vector<std::string> keys;
  for (const json::Node& member : message) keys.push_back(member.GetName());
  return keys;
}

// With the default `now`, a record started at kStart has lasted no time at all; tests about
// durations pass a moment of their own.
json::Node Fill(const SessionRecord& record, const ptime& now = kStart) {
  json::Node message;
  record.FillSessionMessage(message, now);
  return message;
}

TEST(SessionMessage, HasItsSeventeenKeysInOrder) {
  const std::vector<std::string> expected = {"messageType",
                                             "user_id",
                                             "session_id",
                                             "client_version",
                                             "session_start_time",
                                             "session_end_time",
                                             "session_duration",
                                             "num_game_ids_played",
                                             "num_game_versions_played",
                                             "gpu_vendor",
                                             "gpu_renderer",
                                             "gl_version",
                                             "cpu_info",
                                             "memory_mb",
                                             "os_name",
                                             "os_version",
                                             "os_arch"};
  SessionRecord record;
  const json::Node message = Fill(record);
  EXPECT_EQ(Keys(message), expected);
  EXPECT_EQ(message.Get<std::string>("messageType"), "orun__brindlemoor__client__sessions");
  EXPECT_EQ(message.Get<std::string>("os_arch"), "x64");
  // The type is checked on its own because the message must carry a bare number here, not a quoted
  // one.
  EXPECT_EQ(message.FindPath("memory_mb")->GetType(), json::JSON_NUMBER);
  EXPECT_GT(message.Get<int>("memory_mb"), 0);
}

TEST(SessionMessage, BeforeStartTheSessionFieldsAreEmpty) {
  SessionRecord record;
  const json::Node message = Fill(record);
  for (const char* key : {"user_id", "session_id", "client_version", "session_start_time"}) {
    EXPECT_EQ(message.Get<std::string>(key), "") << key;
  }
  // An unset start shows in two ways: FormatTimeOfDay turns a special moment into an empty text,
  // while FormatDuration writes a special duration out by name.
  EXPECT_EQ(message.Get<std::string>("session_duration"), "not-a-date-time");
  for (const char* key : {"gpu_vendor", "gpu_renderer", "gl_version"}) {
    EXPECT_EQ(message.Get<std::string>(key), "undefined") << key;
  }
  EXPECT_EQ(message.Get<int>("num_game_ids_played"), 0);
}

TEST(SessionMessage, StartStampsTheSessionAndStopClearsOnlyItsId) {
  SessionRecord record;
  record.Start("user", "release-735 (x64)", kStart);
  // 14:05:59.5 plus 01:02:03.25 is 15:08:02.75. The seconds carry into the minute, so the end
  // reads 15:08 and not 15:07.
  const json::Node started =
      Fill(record, kStart + hours(1) + minutes(2) + seconds(3) + microseconds(250000));
  const std::string sessionId = started.Get<std::string>("session_id");
  // 32 hexadecimal digits and four dashes. The groups before the third take 8 + 1 + 4 + 1
  // characters, so index 14 is the digit that holds the UUID's version.
  ASSERT_EQ(sessionId.size(), 36u);
  EXPECT_EQ(sessionId[14], '1') << "a time-based UUID";
  EXPECT_EQ(started.Get<std::string>("user_id"), "user");
  EXPECT_EQ(started.Get<std::string>("client_version"), "release-735 (x64)");
  EXPECT_EQ(started.Get<std::string>("session_start_time"), "03/07/2016 14:05");
  EXPECT_EQ(started.Get<std::string>("session_end_time"), "03/07/2016 15:08");
  EXPECT_EQ(started.Get<std::string>("session_duration"), "01:02:03.250000");

  // Started again with the same user and moment and without a Stop between, so a new id cannot
  // come from different input.
  record.Start("user", "v", kStart);
  EXPECT_NE(record.GetSessionId(), sessionId) << "every session gets a new id";

  record.Stop();
  // One second before the start: the duration must come out negative rather than clamped to zero,
  // and the start time must survive Stop.
  const json::Node stopped = Fill(record, kStart - seconds(1));
  EXPECT_EQ(stopped.Get<std::string>("session_id"), "");
  EXPECT_EQ(stopped.Get<std::string>("user_id"), "user");
  EXPECT_EQ(stopped.Get<std::string>("session_start_time"), "03/07/2016 14:05");
  EXPECT_EQ(stopped.Get<std::string>("session_duration"), "-00:00:01");
}

TEST(SessionMessage, CountsDistinctGamesAndVersions) {
  SessionRecord record;
  // The repeated pair adds nothing. Versions are counted by their text alone: "1" of game a and
  // "1" of game b make one version, where counting pairs would give two.
  record.IncrementGamePlayed("a", "1");
  record.IncrementGamePlayed("a", "1");
  record.IncrementGamePlayed("b", "1");
  record.SetSystemInfo("vendor", "renderer", "4.5");
  const json::Node message = Fill(record);
  EXPECT_EQ(message.Get<int>("num_game_ids_played"), 2);
  EXPECT_EQ(message.Get<int>("num_game_versions_played"), 1);
  EXPECT_EQ(message.Get<std::string>("gpu_vendor"), "vendor");
  EXPECT_EQ(message.Get<std::string>("gpu_renderer"), "renderer");
  EXPECT_EQ(message.Get<std::string>("gl_version"), "4.5");
}

TEST(TimeText, DurationsReadAsToSimpleStringAndStayClassic) {
  // A fraction, a whole number of seconds without one, a negative value with a fraction, hours
  // beyond two digits and a special value: each takes a different path through the format.
  const time_duration cases[] = {
      hours(1) + minutes(2) + seconds(3) + microseconds(250000),
      seconds(59),
      -seconds(1) - microseconds(1),
      hours(1234) + minutes(5),
      time_duration(boost::date_time::not_a_date_time),
  };
  for (const time_duration& duration : cases) {
    EXPECT_EQ(FormatDuration(duration), boost::posix_time::to_simple_string(duration));
  }
  testing::GermanLocale german;
  // The comparisons above have run by now, so a machine without this locale skips just the rest.
  if (!german.Install()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  // Literal texts are expected here, because a stream that follows the German locale may group the
  // digits and write 1234 as 1.234.
  EXPECT_EQ(FormatDuration(hours(1234) + minutes(5)), "1234:05:00");
  EXPECT_EQ(FormatTimeOfDay(kStart), "03/07/2016 14:05");
  german.Restore();
}

TEST(TimeText, UnformattableMomentsGiveAnEmptyText) {
  EXPECT_EQ(FormatTimeOfDay(ptime(boost::date_time::not_a_date_time)), "");
  // The last second of the year stays in its own minute; rounding up would change even the year.
  EXPECT_EQ(FormatTimeOfDay(time_from_string("2016-12-31 23:59:59")), "12/31/2016 23:59");
}

TEST(MachineInfo, BrandStringTakesTheLeavesTheProcessorReports) {
  // One 16-byte piece for each brand leaf. The first is full and has no terminator, so a reader
  // must stop at 16 characters; the second ends at its zero, and the x's behind it must not show;
  // the third is padded with zeros.
  const std::array<std::array<char, 16>, 3> pieces = {{
      {'I', 'n', 't', 'e', 'l', '(', 'R', ')', ' ', 'C', 'o', 'r', 'e', '(', 'T', 'M'},
      {')', ' ', 'i', '7', '\0', 'x', 'x', 'x'},
      {' ', 'C', 'P', 'U'},
  }};
  struct Case {
    uint32_t maxLeaf;
    const char* brand;
  };
  // The highest leaf decides how many pieces count: 0x80000001 lies below the first brand leaf and
  // gives nothing, 0x80000003 gives two pieces, and 0x80000008 lies past the last and gives all
  // three.
  const Case cases[] = {
      {0, ""},
      {0x80000001, ""},
      {0x80000002, "Intel(R) Core(TM"},
      {0x80000003, "Intel(R) Core(TM) i7"},
      {0x80000008, "Intel(R) Core(TM) i7 CPU"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::BrandFromLeaves(c.maxLeaf, pieces), c.brand) << std::hex << c.maxLeaf;
  }
}

TEST(MachineInfo, MemoryIsTruncatedMebibytesInSinglePrecision) {
  struct Case {
    uint64_t bytes;
    int mb;
  };
  // One byte less than 1 MiB gives 0 and one byte more than 3 MiB gives 3, since both byte counts
  // fit a float's 24 bits exactly and the fraction is then cut off.
  const Case cases[] = {
      {0, 0},
      {(1ULL << 20) - 1, 0},
      {8ULL << 30, 8192},
      {(3ULL << 20) + 1, 3},
      // Just under 32 GiB rounds up to it as a float.
      {(32ULL << 30) - 1, 32768},
  };
  for (const Case& c : cases) EXPECT_EQ(MemoryMbFromBytes(c.bytes), c.mb) << c.bytes;
}

}  // namespace
}  // namespace veldrin::analytics
