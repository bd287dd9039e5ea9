// Track descriptions as scripts build them, on a real Lua state.
#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/track_info.h"
#include "lib/lua/tests/runtime_fixture.h"

namespace veldrin::audio {
namespace {

// luabind::open has to run on L before the first luabind::object is made from it, so the
// constructor does it ahead of the test body.
class TrackInfoTest : public lua::testing::LuaRuntimeTest {
 protected:
  TrackInfoTest() { luabind::open(L); }

  // Evaluates a Lua expression by assigning it to a global and reading that back. The object
  // returned holds its own reference, so the next call may overwrite the global without changing
  // an earlier result; Make needs this for its two values.
  luabind::object Value(const std::string& expression) {
    Run(("value = " + expression).c_str());
    return luabind::globals(L)["value"];
  }

  TrackInfo Make(const std::string& track, const std::string& list = "nil") {
    return TrackInfo(80, false, 250, Value(track), Value(list));
  }
};

// Puts all three fields into one string, so that a single comparison checks them: no name with a
// duration of 5 gives "/5", and a silence ends in "/empty".
std::string Describe(const TrackEntry& entry) {
  return entry.name + "/" + std::to_string(entry.duration) + (entry.isEmpty ? "/empty" : "");
}

std::vector<std::string> Describe(const std::vector<TrackEntry>& entries) {
  std::vector<std::string> texts;
  for (const TrackEntry& entry : entries) texts.push_back(Describe(entry));
  return texts;
}

// Durations may be numbers or numeric strings: ' 0x20 ' reads as 32, 2.9 loses its fraction and
// 1e12 stops at INT_MAX. A value that is neither table nor string leaves the entry at its
// defaults, hence "/0".
TEST_F(TrackInfoTest, TheCurrentTrackFollowsTheKindOfItsValue) {
  const struct {
    const char* track;
    const char* expected;
  } cases[] = {
      {"{name = '<empty>', duration = 4000}", "<empty>/4000/empty"},
      {"'<empty>'", "<empty>/0"},  // a plain string always names music
      {"'mod/music/theme.ogg'", "mod/music/theme.ogg/0"},
      {"{duration = 5}", "/5"},
      {"{name = 'mod/a.ogg'}", "mod/a.ogg/0"},
      {"{name = '<empty>', duration = '1500'}", "<empty>/1500/empty"},
      {"{name = '<empty>', duration = ' 0x20 '}", "<empty>/32/empty"},
      {"{name = '<empty>', duration = 2.9}", "<empty>/2/empty"},
      {"{name = '<empty>', duration = 1e12}", "<empty>/2147483647/empty"},
      {"{name = 7}", "7/0"},
      {"42", "/0"},
      {"true", "/0"},
      {"nil", "/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.track);
    const TrackInfo info = Make(c.track);
    EXPECT_EQ(Describe(TrackEntry(info.GetName(), info.GetDuration(), info.IsEmpty())), c.expected);
    EXPECT_EQ(info.GetVolume(), 80);
    EXPECT_EQ(info.GetFade(), 250);
    EXPECT_FALSE(info.IsLooping());
  }
}

TEST_F(TrackInfoTest, ListsKeepStringsAndTablesInOrderAndSkipTheRest) {
  const TrackInfo info =
      Make("'mod/now.ogg'", "{'mod/a.ogg', {name = 'mod/b.ogg', duration = 10}, 5, true}");
  EXPECT_EQ(Describe(info.GetTracks()), (std::vector<std::string>{"mod/a.ogg/0", "mod/b.ogg/10"}));

  // The first three are no tables, so a lone string does not count as a list of one; the last two
  // are tables that hold nothing usable.
  for (const char* list : {"nil", "'mod/a.ogg'", "12", "{}", "{1, false}"}) {
    SCOPED_TRACE(list);
    EXPECT_TRUE(Make("'mod/now.ogg'", list).GetTracks().empty());
  }
}

TEST_F(TrackInfoTest, ListKeysAreIgnored) {
  const TrackInfo info = Make("'x'", "{first = 'mod/a.ogg', [10] = {name = '<empty>'}}");
  std::vector<std::string> texts = Describe(info.GetTracks());
  // Lua promises no traversal order for such keys, so the texts are sorted before the comparison;
  // '<' sorts before 'm'.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"<empty>/0/empty", "mod/a.ogg/0"}));
}

TEST_F(TrackInfoTest, SelectTrackChangesOnlyTheCurrentTrack) {
  TrackInfo info(30, true, 900, Value("{name = '<empty>', duration = 4000}"),
                 Value("{'mod/a.ogg', {name = 'mod/b.ogg', duration = 10}}"));
  info.SelectTrack(1);
  EXPECT_EQ(Describe(TrackEntry(info.GetName(), info.GetDuration(), info.IsEmpty())),
            "mod/b.ogg/10");
  EXPECT_EQ(info.GetVolume(), 30);
  EXPECT_EQ(info.GetFade(), 900);
  EXPECT_TRUE(info.IsLooping());
  EXPECT_EQ(info.GetTrackCount(), 2u);
  // Index 2 equals the list's size. The bounds check throws before the assignment, so the track
  // selected before stays current.
  EXPECT_THROW(info.SelectTrack(2), std::out_of_range);
  EXPECT_EQ(info.GetName(), "mod/b.ogg");
}

// The removed name is in the list twice and both entries go, so index 0 of the copy is then
// "mod/b.ogg".
TEST_F(TrackInfoTest, CopiesAreIndependentValues) {
  TrackInfo original = Make("'mod/now.ogg'", "{'mod/a.ogg', 'mod/b.ogg', 'mod/a.ogg'}");
  TrackInfo copy = original;
  copy.RemoveTrack("mod/a.ogg");
  copy.SelectTrack(0);
  EXPECT_EQ(Describe(copy.GetTracks()), (std::vector<std::string>{"mod/b.ogg/0"}));
  EXPECT_EQ(copy.GetName(), "mod/b.ogg");
  EXPECT_EQ(original.GetTrackCount(), 3u);
  EXPECT_EQ(original.GetName(), "mod/now.ogg");
}

// The table makes a silence and the plain string makes music of the same name; only the second is
// removed.
TEST_F(TrackInfoTest, RemovingANameKeepsSilencesOfThatName) {
  TrackInfo info = Make("'x'", "{{name = '<empty>', duration = 5}, '<empty>'}");
  info.RemoveTrack("<empty>");
  EXPECT_EQ(Describe(info.GetTracks()), (std::vector<std::string>{"<empty>/5/empty"}));
}

// The first bad value is in the current track and the second in a list entry. Both throw out of
// the constructor, so no half-built TrackInfo remains.
TEST_F(TrackInfoTest, BadDurationsAreScriptErrors) {
  EXPECT_THROW(Make("{name = '<empty>', duration = 'soon'}"), luabind::cast_failed);
  EXPECT_THROW(Make("'x'", "{{name = '<empty>', duration = {}}}"), luabind::cast_failed);
}

}  // namespace
}  // namespace veldrin::audio
