// Channels over the test's clock: queues, cross-fades, random successors
// and silences, seen through the channel's log lines.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/channel.h"
#include "audio/tests/audio_fixture.h"
#include "resources/exception.h"

namespace veldrin::audio {
namespace {

constexpr const char* kPrefix = "[channel \"music\"] ";

// Lasts `ms` on the clock and opens no file. Music entries are the opposite: a path and no length.
TrackEntry Silence(int32_t ms) { return TrackEntry("<empty>", ms, true); }
TrackEntry Music(const std::string& name) { return TrackEntry(name, 0, false); }

TrackInfo Info(TrackEntry current, int fade, std::vector<TrackEntry> list = {}, bool loop = false) {
  return TrackInfo(std::move(current), std::move(list), 100, fade, loop);
}

class ChannelTest : public testing::AudioTest {
 protected:
  // Advances the clock by `ms` and the channel with it.
  void Step(int32_t ms) {
    // Both must move together: silences are timed by the clock, fade-outs by the ms given to
    // Update.
    Advance(static_cast<uint32_t>(ms));
    channel_.Update(ms);
  }

  // Built before SetUp runs, so before the configuration is loaded and the clock set to 1000.
  Channel channel_{"music", &AudioTest::Now};
};

// The three files need not exist: the silence of 60000 ms keeps the drawn entry waiting in the
// queue, unopened. If draws are even, the chance that 60 passes miss a name is below one in a
// billion.
TEST_F(ChannelTest, TheNextUpdateQueuesARandomEntryOfTheList) {
  const std::vector<std::string> names = {"audio_test/a.ogg", "audio_test/b.ogg",
                                          "audio_test/c.ogg"};
  const TrackInfo info =
      Info(Silence(60000), 0, {Music(names[0]), Music(names[1]), Music(names[2])});
  for (int i = 0; i < 60; ++i) {
    channel_.PlayTrack(info);
    channel_.Update(0);
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_GT(CountMessages("queuing track " + name + " selected randomly from tracklist. " +
                            "previous track was <empty>"),
              0u);
  }
  // Each PlayTrack emptied the queue: one draw per pass.
  EXPECT_EQ(CountMessages("selected randomly from tracklist"), 60u);
}

// 20 steps of 50 ms make ten silences of 100. A replaced silence is cleared only in the update
// after its cross-fade, so the tenth is still there at the end: nine clearings.
TEST_F(ChannelTest, AListOfOneEntryCrossFadesIntoItselfOverAndOver) {
  channel_.PlayTrack(Info(Silence(100), 0, {Silence(100)}));
  channel_.Update(0);
  for (int i = 0; i < 20; ++i) Step(50);
  EXPECT_EQ(CountMessages(std::string(kPrefix) + "crossfading to <empty> 0 <= 0"), 10u);
  EXPECT_EQ(
      CountMessages(std::string(kPrefix) + "clearing out <empty> from _playing. update dt: 50"),
      9u);
}

// The remaining time falls 3000, 2999, 599, 500, and the successor starts once it is no longer
// above the fade of 500. The first update only draws the successor, so it logs no comparison.
TEST_F(ChannelTest, ASilenceCountsDownOnTheClockAndItsSuccessorStartsAtTheFadeTime) {
  channel_.PlayTrack(Info(Silence(3000), 500, {Silence(1000)}));
  EXPECT_EQ(CountMessages("[track\"<empty>\"] playing empty track for 3000 ms"), 1u);
  channel_.Update(0);
  EXPECT_EQ(CountMessages("not time to crossfading to <empty> yet 3000 > 500"), 0u);
  Step(1);
  EXPECT_EQ(CountMessages("not time to crossfading to <empty> yet 2999 > 500"), 1u);
  Step(2400);
  EXPECT_EQ(CountMessages("not time to crossfading to <empty> yet 599 > 500"), 1u);
  Step(99);
  EXPECT_EQ(CountMessages(std::string(kPrefix) + "crossfading to <empty> 500 <= 500"), 1u);
  EXPECT_EQ(CountMessages(std::string(kPrefix) + "stopping track <empty>. fadeOut time: 500"), 1u);
  EXPECT_EQ(CountMessages("playing empty track for 1000 ms"), 1u);
}

// The remaining time stops at 0: 1000 ms into a silence of 200, the log still shows 0 <= 0.
TEST_F(ChannelTest, ASilencePastItsTimeStaysUntilReplaced) {
  channel_.PlayTrack(Info(Silence(200), 0));
  for (int i = 0; i < 10; ++i) Step(100);
  EXPECT_EQ(CountMessages("clearing out"), 0u);
  channel_.QueueTrack(Info(Silence(50), 0));
  channel_.Update(0);
  EXPECT_EQ(CountMessages("crossfading to <empty> 0 <= 0"), 1u);
  channel_.Update(0);
  EXPECT_EQ(CountMessages("clearing out <empty> from _playing. update dt: 0"), 1u);
}

// A looping track reports INT32_MAX, 2147483647, as its remaining time, so the fade of 500 is not
// reached, though 5000 ms pass over a silence of 100.
TEST_F(ChannelTest, ALoopingTrackHoldsTheQueueAndGetsNoSuccessor) {
  channel_.PlayTrack(Info(Silence(100), 0, {Silence(100)}, true));
  channel_.QueueTrack(Info(Silence(100), 500));
  for (int i = 0; i < 5; ++i) Step(1000);
  EXPECT_EQ(CountMessages("not time to crossfading to <empty> yet 2147483647 > 500"), 5u);
  EXPECT_EQ(CountMessages("crossfading to <empty> 2147483647"), 0u);
  EXPECT_EQ(CountMessages("selected randomly"), 0u);
}

// An idle channel counts as having -1 ms left. A fade of -2 is below that and waits, logging at
// both updates; from -1 up, the first update starts the track and empties the queue.
TEST_F(ChannelTest, OnAnIdleChannelOnlyFadesOfMinusOneOrMoreStart) {
  const struct {
    int fade;
    const char* expected;
  } cases[] = {
      {-2, "[channel \"music\"] not time to crossfading to <empty> yet -1 > -2"},
      {-1, "[channel \"music\"] crossfading to <empty> -1 <= -1"},
      {0, "[channel \"music\"] crossfading to <empty> -1 <= 0"},
      {700, "[channel \"music\"] crossfading to <empty> -1 <= 700"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fade);
    Channel channel("music", &AudioTest::Now);
    channel.QueueTrack(Info(Silence(100), c.fade));
    const size_t before = CountMessages(c.expected);
    channel.Update(10);
    channel.Update(10);
    EXPECT_EQ(CountMessages(c.expected) - before, c.fade < -1 ? 2u : 1u);
  }
}

TEST_F(ChannelTest, PlayTrackEmptiesTheQueueAndFadesOutWhatPlays) {
  channel_.PlayTrack(Info(Music("audio_test/clips/long.ogg"), 0));
  channel_.QueueTrack(Info(Silence(10), -1));
  channel_.PlayTrack(Info(Silence(5000), 0));
  EXPECT_EQ(CountMessages("stopping track audio_test/clips/long.ogg. fadeOut time: 0"), 1u);
  channel_.Update(10);
  EXPECT_EQ(CountMessages("clearing out audio_test/clips/long.ogg from _playing. update dt: 10"),
            1u);
  // Matches the "not time to crossfading" line as well, which a leftover queue entry would log.
  EXPECT_EQ(CountMessages("crossfading"), 0u);
}

// Update's argument alone drives the fade-out here. 500 + 4499 = 4999 leaves the first one
// running, and 1 ms more ends it at 5000. The final updates differ in length, which keeps the two
// channels' log lines apart.
TEST_F(ChannelTest, AShorterFadeOutCutsARunningOneAndALongerOneDoesNot) {
  const std::string cleared =
      std::string(kPrefix) + "clearing out audio_test/clips/long.ogg from _playing. update dt: ";
  // 500 ms into a fade-out of 5000, then another fade-out of `later` ms.
  const auto fadeOutThenAgain = [&](Channel& channel, int32_t later) {
    channel.PlayTrack(Info(Music("audio_test/clips/long.ogg"), 0));
    channel.PlayTrack(Info(Silence(60000), 5000));
    channel.Update(500);
    channel.PlayTrack(Info(Silence(60000), later));
  };
  {
    Channel channel("music", &AudioTest::Now);
    fadeOutThenAgain(channel, 2000);  // 5000 x 0.1 = 500 <= 2000: the first goes on
    channel.Update(4499);
    channel.Update(1);
    EXPECT_EQ(CountExactly(cleared + "4499"), 0u);
    EXPECT_EQ(CountExactly(cleared + "1"), 1u);
  }
  {
    Channel channel("music", &AudioTest::Now);
    fadeOutThenAgain(channel, 300);  // 500 > 300: over at the next update
    channel.Update(7);
    EXPECT_EQ(CountExactly(cleared + "7"), 1u);
  }
}

// The caller gets the exception, unlike for list entries, which the channel drops itself;
// afterwards the channel must still take a track.
TEST_F(ChannelTest, AnUnopenableTrackFromPlayTrackReachesTheCaller) {
  EXPECT_THROW(channel_.PlayTrack(Info(Music("audio_test/clips/missing.ogg"), 0)),
               res::InvalidFilePath);
  channel_.PlayTrack(Info(Silence(100), 0));
  channel_.Update(10);
}

// One file cannot be opened, the other does not decode; both end in a drop. The shortened list
// carries over to the successors. 400 steps of 50 ms with silences of 100 make about 200 draws,
// enough for each bad entry to come up.
TEST_F(ChannelTest, ListEntriesThatCannotBePlayedAreDroppedOnceAndNeverDrawnAgain) {
  const std::string missing = "audio_test/clips/missing.ogg";
  const std::string broken = "audio_zip/clips/truncated.ogg";
  channel_.PlayTrack(Info(Silence(0), 0, {Music(missing), Music(broken), Silence(100)}));
  for (int i = 0; i < 400; ++i) ASSERT_NO_THROW(Step(50));

  for (const std::string& name : {missing, broken}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CountMessages("queuing track " + name + " selected"), 1u);
    EXPECT_EQ(CountMessages(std::string(kPrefix) + "dropping track " + name + ": "), 1u);
  }
  EXPECT_EQ(CountMessages("[track\"" + broken + "\"] Can't find Music for track" + broken), 1u);
  EXPECT_EQ(CountMessages(std::string(kPrefix) + "dropping track " + missing +
                          ": invalid file path '" + missing + "'."),
            1u);
  // The silence goes on being drawn.
  EXPECT_GT(CountMessages("queuing track <empty> selected"), 100u);
}

// With 0 ms left, the fade of 300 is reached at once and the successor is tried. It must fail
// before anything fades out, or the current track would be lost.
TEST_F(ChannelTest, ADroppedSuccessorLeavesWhatPlaysPlaying) {
  channel_.PlayTrack(Info(Silence(0), 300, {Music("audio_test/clips/missing.ogg")}));
  for (int i = 0; i < 5; ++i) Step(50);
  EXPECT_EQ(CountMessages("dropping track audio_test/clips/missing.ogg"), 1u);
  EXPECT_EQ(CountMessages("stopping track"), 0u);
  EXPECT_EQ(CountMessages("clearing out"), 0u);
  // The list is empty now: nothing more is drawn.
  EXPECT_EQ(CountMessages("selected randomly"), 1u);
}

// An empty name logs no failure. The channel reports 0 ms left: the first update draws the
// silence, the second starts it.
TEST_F(ChannelTest, AnEntryWithoutANameNeverPlaysAndIsReplaced) {
  channel_.PlayTrack(Info(Music(""), 0, {Silence(100)}));
  channel_.Update(0);
  channel_.Update(0);
  EXPECT_EQ(CountMessages(std::string(kPrefix) + "crossfading to <empty> 0 <= 0"), 1u);
  EXPECT_EQ(CountMessages("Can't find Music"), 0u);
}

}  // namespace
}  // namespace veldrin::audio
