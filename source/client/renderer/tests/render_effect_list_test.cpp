/*
 * Drives render effects through their whole life on a clock that the tests move by hand. Start
 * adds an effect with the given tracks, Frame moves now_ and updates the list, and Remove takes
 * the effect away as the server would. Most tests then compare the number of effects, the playing
 * animations, the drawn bones and the log lines just before and just after a deadline. A finished
 * or stopped effect leaves the list only during an update, so stopping and disappearing are often
 * one Frame apart. The sound tests at the end use the same steps with an audio manager added.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <SFML/Audio/SoundBuffer.hpp>

#include "audio/audio_manager.h"
#include "audio/sound.h"
#include "audio/tests/clips.h"
#include "client/renderer/animation_controller.h"
#include "client/renderer/component_renderers.h"
#include "client/renderer/play_sound_effect_track.h"
#include "client/renderer/render_effect_list.h"
#include "client/renderer/render_effect_track.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_host.h"
#include "client/renderer/render_inner_effect_list.h"
#include "client/renderer/skeleton.h"
#include "client/renderer/tests/effect_fixture.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "game_engine/render_node.h"
#include "kiln3d/k3d_node_api.h"
#include "lib/json/invalid_json.h"
#include "lib/json/node.h"
#include "om/components/effect.h"
#include "om/components/effect_list.h"
#include "om/components/render_info.h"
#include "om/entity.h"
#include "resources/animation.h"

namespace veldrin::client {
namespace {

using testing::Parse;
using testing::RenderEffectListTest;

TEST(TrackStartTime, StartTimeThenStartFrameThenZero) {
  // A frame counts as a thirtieth of a second: 45 frames make 1500 ms and 7.5 make 250. Flooring
  // turns 33.3 into 33 but -33.3 into -34. When both keys are given, start_time wins.
  const std::pair<const char*, int> cases[] = {
      {R"({"start_time": 500, "start_frame": 45})", 500},
      {R"({"start_frame": 45})", 1500},
      {R"({"start_frame": 1})", 33},
      // Floored in single precision: a fraction of a frame counts.
      {R"({"start_frame": 7.5})", 250},
      {R"({"start_frame": -1})", -34},
      {R"({"start_frame": 0.04})", 1},
      {R"({})", 0},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(GetTrackStartTime(Parse(text)), expected) << text;
  }
}

TEST_F(RenderEffectListTest, AnimationRunsFromItsStartToItsEnd) {
  struct Case {
    const char* track;
    int starts;  // ms after the effect's start
    int ends;
  };
  // The wave lasts 999 ms at speed 1. Starting at 500 does not move its end, so the first case
  // plays for only 499 ms, and speed 0.5 stretches the end to 1998. At the lowest speed the wave
  // would run far past 300 ms, so there "end_time" decides.
  const Case cases[] = {
      // The end counts from the effect start, not the track's.
      {R"({"type": "animation_effect", "animation": "wave.json", "start_time": 500})", 500, 999},
      {R"({"type": "animation_effect", "animation": "wave.json", "start_frame": 3,
           "end_time": 700})",
       100, 700},
      {R"({"type": "animation_effect", "animation": "wave.json", "speed": 0.5})", 0, 1998},
      // Clamped to 0.01 and 0 ms of blending.
      {R"({"type": "animation_effect", "animation": "wave.json", "speed": 0,
           "blend_time": -5, "end_time": 300})",
       0, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.track);
    // The clock is not reset between cases, so each one measures from its own start.
    const int start = now_;
    Start("anim", std::string(R"({"tracks": [)") + c.track + "]}");
    ASSERT_EQ(List().GetEffectCount(), 1u);
    // Stops 1 ms short of the start to prove that the track waits, then takes the last step. A
    // start at 0 has no time before it, so an update without any time passing is enough.
    if (c.starts > 0) {
      Frame(c.starts - 1);
      EXPECT_EQ(Playing(), 0u);
      Frame(1);
    } else {
      Frame(0);
    }
    EXPECT_EQ(Playing(), 1u);
    // For the first case this is 998 ms after the start, the last moment at which the animation
    // still plays; one more millisecond ends it.
    Frame(c.ends - c.starts - 1);
    EXPECT_EQ(Playing(), 1u);
    EXPECT_EQ(List().GetEffectCount(), 1u);
    Frame(1);
    EXPECT_EQ(now_ - start, c.ends);
    EXPECT_EQ(Playing(), 0u);
    // The list has to be empty again here, since the next case expects to find exactly one effect.
    EXPECT_EQ(List().GetEffectCount(), 0u);
  }
}

TEST_F(RenderEffectListTest, MissingAnimationFinishesAtTheFirstUpdate) {
  // An animation that cannot be found does not keep its effect out of the list. The effect is
  // counted until the first update finds nothing left to run.
  Start("anim", R"({"tracks": [{"type": "animation_effect", "animation": "none.json"}]})");
  EXPECT_EQ(List().GetEffectCount(), 1u);
  Frame(16);
  EXPECT_EQ(Playing(), 0u);
  EXPECT_EQ(List().GetEffectCount(), 0u);
}

TEST_F(RenderEffectListTest, HiddenBoneComesBackWhenTheWholeEffectIsOver) {
  // Alone, the hide ends the effect in the same update: nothing to see.
  Start("hide", R"({"tracks": [{"type": "hide_bone", "bone": "b", "start_time": 100}]})");
  Frame(100);
  EXPECT_TRUE(Drawn("b"));
  // A bone that was hidden and shown again looks like one that was never touched, so the log lines
  // are what tells the two apart.
  EXPECT_EQ(MessagesWith("hiding bone b").size(), 1u);
  EXPECT_EQ(MessagesWith("showing bone b").size(), 1u);
  EXPECT_EQ(List().GetEffectCount(), 0u);

  // Beside a loop it stays hidden until the server removes the effect.
  auto effect = Start("hide_loop", R"({"tracks": {
      "hide": {"type": "hide_bone", "bone": "b", "start_time": 100},
      "anim": {"type": "animation_effect", "animation": "wave.json", "loop": true}}})");
  Frame(99);
  EXPECT_TRUE(Drawn("b"));
  Frame(1);
  EXPECT_FALSE(Drawn("b"));
  Frame(5000);
  EXPECT_FALSE(Drawn("b"));
  EXPECT_EQ(Playing(), 1u);
  // Removal stops the animation right away, but the bone returns only when the next update drops
  // the whole effect.
  Remove(effect);
  EXPECT_EQ(Playing(), 0u);  // stopped at once
  EXPECT_FALSE(Drawn("b"));
  Frame(16);
  EXPECT_TRUE(Drawn("b"));
  EXPECT_EQ(List().GetEffectCount(), 0u);
}

TEST_F(RenderEffectListTest, HideBoneWithoutBoneRunsUntilStopped) {
  auto effect = Start("hide", R"({"tracks": [{"type": "hide_bone"}]})");
  EXPECT_EQ(MessagesWith("could not find bone key in HideBoneEffectTrack!").size(), 1u);
  // With no bone to hide the track has no moment at which it is done, so the effect is still there
  // after 100 seconds and goes only after removal.
  Frame(100000);
  EXPECT_EQ(List().GetEffectCount(), 1u);
  Remove(effect);
  Frame(16);
  EXPECT_EQ(List().GetEffectCount(), 0u);
}

TEST_F(RenderEffectListTest, TopLevelEndTimeStopsEveryTrackOnce) {
  // None of these tracks would end the effect alone: the loop goes on, and a hide without a bone
  // runs until it is stopped. The effect's own "end_time" has to stop them all.
  Start("ends", R"({"end_time": 2000, "tracks": [
      {"type": "animation_effect", "animation": "wave.json", "loop": true},
      {"type": "hide_bone", "bone": "b"}, {"type": "hide_bone"}]})");
  Frame(1999);
  EXPECT_EQ(Playing(), 1u);
  EXPECT_FALSE(Drawn("b"));
  Frame(1);
  EXPECT_EQ(Playing(), 0u);
  EXPECT_EQ(List().GetEffectCount(), 1u);  // dropped at the next update
  Frame(16);
  EXPECT_EQ(List().GetEffectCount(), 0u);
  // The bone comes back with the update that drops the effect, not with the one that stops its
  // tracks.
  EXPECT_TRUE(Drawn("b"));
}

TEST_F(RenderEffectListTest, BadEffectsLogAndTheOthersGoOn) {
  Start("no_tracks", R"({"end_time": 10})");
  EXPECT_EQ(MessagesWith("effect rtest/effects/no_tracks.json missing 'tracks' field").size(), 1u);
  // Added without writing a file first, so that loading it fails. Flush delivers the new effect
  // without moving the clock.
  effects_->AddEffect("rtest/effects/not_there.json", now_);
  Flush();
  EXPECT_EQ(MessagesWith("failed to create effect: ").size(), 1u);
  // A track without "type", one without its key, and an unknown type
  // beside a good one: only the bad two log.
  Start("untyped", R"({"tracks": [{"animation": "wave.json"}]})");
  Start("keyless", R"({"tracks": [{"type": "animation_effect"}]})");
  Start("mixed", R"({"tracks": [{"type": "teleport"},
      {"type": "animation_effect", "animation": "wave.json", "loop": true}]})");
  // One from the absent file, one from the track without "type" and one from the track without
  // "animation". The unknown type "teleport" adds none.
  EXPECT_EQ(MessagesWith("failed to create effect: ").size(), 3u);
  // Bad mod data is news, not an engine error.
  for (const auto& entry : log_->Entries()) {
    if (entry.message.find("failed to create effect: ") != std::string::npos) {
      EXPECT_EQ(entry.level, 5u) << entry.message;
    }
  }
  // Failed effects are counted as well until an update drops them. After that only "mixed" is
  // left, kept alive by its loop.
  EXPECT_EQ(List().GetEffectCount(), 5u);
  Frame(16);
  EXPECT_EQ(List().GetEffectCount(), 1u);
  EXPECT_EQ(Playing(), 1u);
}

// The tracks before a failing one play; the ones after it and the effect's
// "end_time" are never read, so the loop runs until the effect is removed.
TEST_F(RenderEffectListTest, AFailingTrackKeepsTheTracksBeforeItAndNoEndTime) {
  auto effect = Start("cut", R"({"end_time": 2000, "tracks": [
      {"type": "animation_effect", "animation": "wave.json", "loop": true},
      {"type": "animation_effect"}, {"type": "hide_bone", "bone": "b"}]})");
  EXPECT_EQ(MessagesWith("failed to create effect: ").size(), 1u);
  // The hide_bone track stands after the failing one and is never reached, which is also why the
  // bone stays drawn below.
  EXPECT_TRUE(MessagesWith("adding effect of type hide_bone").empty());
  Frame(16);
  EXPECT_EQ(Playing(), 1u);
  EXPECT_TRUE(Drawn("b"));
  // Goes well past the 2000 ms of "end_time", which would have stopped the loop had it been read.
  Frame(5000);
  EXPECT_EQ(Playing(), 1u);
  EXPECT_EQ(List().GetEffectCount(), 1u);
  Remove(effect);
  EXPECT_EQ(Playing(), 0u);
}

// Whose line it is stands in the category column; the message is the bare
// text.
TEST_F(RenderEffectListTest, LinesNameTheirListOrTrackInTheCategoryColumn) {
  const auto effect =
      Start("named", R"({"tracks": [{"type": "hide_bone", "bone": "b", "start_time": 100}]})");
  std::ostringstream entityText;
  // The category column shows the entity in its streamed form, so the expected text is built in
  // the same way.
  entityText << entity_;
  const std::string entity = entityText.str();
  const std::string id = std::to_string(effect->GetEffectId());
  const std::string list = "renderer.effects_list [" + entity + " effect_list]";
  const std::string inner = "renderer.effects_list [" + entity + " inner_effect_list " + id + "]";
  const std::string track = "renderer.effects_list [" + entity + " effect:" + id + " hide bone]";
  struct Line {
    std::string category;
    std::string message;
  };
  // No Frame comes before this, so all four lines, "hiding bone b" included, must be in the log as
  // soon as Start returns, although the track's start time is 100.
  const Line expected[] = {
      {list, "adding effect rtest/effects/named.json"},
      {inner, "adding effects to list..."},
      {inner, "adding effect of type hide_bone to effect list"},
      {track, "hiding bone b"},
  };
  const std::vector<veldrin::testing::LogFile::Entry> entries = log_->Entries();
  for (const Line& line : expected) {
    bool found = false;
    for (const auto& entry : entries) {
      // The search is loose but the checks are strict: a line that contains the text must consist
      // of nothing else, so a prefix left in the message fails. The flag covers the case where no
      // line matches.
      if (entry.message.find(line.message) == std::string::npos) continue;
      EXPECT_EQ(entry.category, line.category) << line.message;
      EXPECT_EQ(entry.message, line.message);
      found = true;
    }
    EXPECT_TRUE(found) << line.message;
  }
}

// The sound track's "repeat" waits the length of the effect's last
// animation track; the wave lasts 999 ms at speed 1.
TEST_F(RenderEffectListTest, AnimationLengthIsTheLastAnimationTracksAtItsSpeed) {
  // Fractions are dropped: 999 / 2 gives 499 and 999 / 4 gives 249. The last animation track
  // counts, not the longest, and tracks of other types after it change nothing. An animation that
  // cannot be found still counts as the last one and gives 0.
  const std::pair<const char*, int> cases[] = {
      {R"([{"type": "hide_bone", "bone": "b"}])", 0},
      {R"([{"type": "animation_effect", "animation": "wave.json", "speed": 2}])", 499},
      {R"([{"type": "animation_effect", "animation": "wave.json", "speed": 2},
          {"type": "animation_effect", "animation": "wave.json", "speed": 4}])",
       249},
      {R"([{"type": "animation_effect", "animation": "wave.json", "speed": 4},
          {"type": "hide_bone", "bone": "b"}, {"type": "teleport"}])",
       249},
      {R"([{"type": "animation_effect", "animation": "wave.json", "speed": 2},
          {"type": "animation_effect", "animation": "not_there.json"}])",
       0},
  };
  int id = 100;
  for (const auto& [tracks, expected] : cases) {
    // Every case writes to the same path, so Reset has to follow the write before the effect is
    // read.
    WriteFile("effects/length.json", std::string(R"({"tracks": )") + tracks + "}");
    Reset();
    auto effect = authoring_->AllocObject<om::Effect>();
    effect->Init(++id, "rtest/effects/length.json", now_);
    // Made directly and not through the entity's list, so that its duration can be asked for.
    const RenderInnerEffectList list(*renderEntity_, effect);
    EXPECT_EQ(list.GetAnimationDuration(), expected) << tracks;
  }
}

// A list takes every frame for its life, with or without effects.
TEST_F(RenderEffectListTest, AnIdleListIsUpdatedEveryFrame) {
  const std::string updating = "updating effects for entity ";
  const size_t before = MessagesWith(updating).size();
  // Two frames must add exactly two lines, although the list is empty.
  Frame(16);
  Frame(16);
  EXPECT_EQ(List().GetEffectCount(), 0u);
  EXPECT_EQ(MessagesWith(updating).size(), before + 2);

  // An effect that ends leaves the list updated.
  Start("short", R"({"end_time": 10, "tracks": [{"type": "hide_bone", "bone": "b"}]})");
  // The first frame passes the "end_time" of 10 and stops the effect, the second drops it. The
  // count is taken only then, so the extra line comes from a list that is empty again.
  Frame(16);
  Frame(16);
  EXPECT_EQ(List().GetEffectCount(), 0u);
  const size_t ended = MessagesWith(updating).size();
  Frame(16);
  EXPECT_EQ(MessagesWith(updating).size(), ended + 1);
}

TEST_F(RenderEffectListTest, RemovingAnUnknownIdChangesNothing) {
  Start("loop", R"({"tracks": [{"type": "animation_effect", "animation": "wave.json",
      "loop": true}]})");
  auto stranger = authoring_->AllocObject<om::Effect>();
  // This effect was never added to the entity, so its id matches nothing in the list.
  stranger->Init(99, "x", now_);
  Remove(stranger);
  Frame(16);
  EXPECT_EQ(List().GetEffectCount(), 1u);
  EXPECT_EQ(Playing(), 1u);
}

TEST_F(RenderEffectListTest, ClientOnlyEffectsAreNumberedAndStopped) {
  WriteFile("effects/loop.json", R"({"tracks": [{"type": "animation_effect",
      "animation": "wave.json", "loop": true, "start_time": 50}]})");
  Reset();
  // Effects are numbered from 1 in the order they start. The second begins 10 ms after the first
  // and counts its own 50 ms from there.
  EXPECT_EQ(renderEntity_->StartClientOnlyEffect("rtest/effects/loop.json", {}), 1);
  Frame(10);
  EXPECT_EQ(renderEntity_->StartClientOnlyEffect("rtest/effects/loop.json", {}), 2);
  EXPECT_FALSE(renderEntity_->StopClientOnlyEffect(3));
  Frame(40);  // the first starts at its own start time + 50
  // Now 50 ms after the first start and 40 after the second, so one animation plays; 10 ms later
  // both do.
  EXPECT_EQ(Playing(), 1u);
  Frame(10);
  EXPECT_EQ(Playing(), 2u);
  EXPECT_TRUE(renderEntity_->StopClientOnlyEffect(1));
  EXPECT_EQ(Playing(), 1u);
  Frame(16);
  // Stopping ended the animation at once, but the effect left with this update. From then on its
  // number is unknown, and a second stop answers false.
  EXPECT_EQ(List().GetEffectCount(), 1u);
  EXPECT_FALSE(renderEntity_->StopClientOnlyEffect(1));
}

// Two clients' hosts in one process: each host's effect lists use its own
// services, whichever host was given them last.
TEST_F(RenderEffectListTest, EachHostsEffectListsUseThatHostsServices) {
  WriteFile("effects/still.json", R"({"tracks": []})");
  Reset();
  RenderHost other(Process());
  int othersAllocations = 0;
  ClientEffectServices services;
  // Counts the requests and hands out no effect, so starting one on this host must answer 0, and
  // the counter shows which host's services were asked.
  services.allocateEffect = [&]() -> std::shared_ptr<om::Effect> {
    ++othersAllocations;
    return nullptr;
  };
  other.SetEffectServices(std::move(services));
  const std::shared_ptr<om::Entity> entity = MakeEntity();
  entity->AddComponent<om::EffectList>();
  std::shared_ptr<RenderEntity> drawn = other.CreateRenderEntity(Root(), entity, 0);
  drawn->FinishConstruction();

  // The other host was given its services last, yet this entity still uses those of its own host:
  // it gets number 1 and the other counter does not move.
  EXPECT_EQ(renderEntity_->StartClientOnlyEffect("rtest/effects/still.json", {}), 1);
  EXPECT_EQ(othersAllocations, 0);
  EXPECT_EQ(drawn->StartClientOnlyEffect("rtest/effects/still.json", {}), 0);
  EXPECT_EQ(othersAllocations, 1);
  // A host without services draws no effect list.
  RenderHost bare(Process());
  std::shared_ptr<RenderEntity> plain = bare.CreateRenderEntity(Root(), entity, 0);
  plain->FinishConstruction();
  // The entity does have an effect list component, so the missing renderer is due to the host
  // alone.
  EXPECT_EQ(plain->GetComponentRenderer(core::StaticString("effect_list")), nullptr);
  EXPECT_NE(drawn->GetComponentRenderer(core::StaticString("effect_list")), nullptr);
  // The drawn entities are destroyed while the hosts that made them still exist.
  plain->Destroy();
  drawn->Destroy();
}

// Sounds go to OpenAL's wave writer (the audio tests' set-up); the tracks
// run on game time, so the clip's real length does not matter.
class PlaySoundEffectTrackTest : public RenderEffectListTest {
 protected:
  // The base makes the host first. Its process settings are then changed in a local value, so they
  // take effect only when given back through SetProcess.
  void SetUp() override {
    RenderEffectListTest::SetUp();
    RenderProcess process = renderHost_->GetProcess();
    process.audio = &audio::AudioManager::GetInstance();
    renderHost_->SetProcess(process);
    WriteFile("sounds/tone.wav", audio::testing::EncodeTone(".wav", 500, 1.0));
    Reset();
  }
  // The effect's only track, made directly so that its sound can be read.
  std::shared_ptr<PlaySoundEffectTrack> Track(const std::string& text) {
    auto effect = authoring_->AllocObject<om::Effect>();
    // The file name leads nowhere on purpose: the track takes its keys from the parsed text, and
    // the effect gives it an id and a start time.
    effect->Init(7, "x", now_);
    return std::make_shared<PlaySoundEffectTrack>(*renderEntity_, effect, Parse(text));
  }
  static float Efx() { return audio::AudioManager::GetInstance().GetEfxVolume(); }
};

TEST_F(PlaySoundEffectTrackTest, KeysAndDefaultsReachTheSound) {
  auto defaults = Track(R"({"track": "rtest/sounds/tone.wav"})");
  // An assertion, because the lines below dereference the sound.
  ASSERT_TRUE(defaults->GetSound() && defaults->GetSound()->getBuffer());
  const audio::Sound& a = *defaults->GetSound();
  EXPECT_FLOAT_EQ(a.getMinDistance(), 20);
  EXPECT_FLOAT_EQ(a.GetMaxDistance(), 100000);
  EXPECT_FLOAT_EQ(a.getAttenuation(), 1);
  EXPECT_FALSE(a.getLoop());

  auto given = Track(R"({"track": "rtest/sounds/tone.wav", "min_distance": 50,
      "max_distance": 40, "loop": true, "falloff": 2.5, "pitch": 1.5, "volume": 30})");
  const audio::Sound& b = *given->GetSound();
  EXPECT_FLOAT_EQ(b.getMinDistance(), 50);
  // The maximum of 40 lies below the minimum of 50, so it is raised to the minimum plus 1.
  EXPECT_FLOAT_EQ(b.GetMaxDistance(), 51);
  EXPECT_TRUE(b.getLoop());
  EXPECT_FLOAT_EQ(b.getAttenuation(), 2.5f);
  EXPECT_FLOAT_EQ(b.getPitch(), 1.5f);
  // The volume is multiplied by the manager's effects volume and then converted to SFML's scale,
  // so the test works it out from the current setting.
  EXPECT_NEAR(b.getVolume(), audio::ToSfmlVolume(Efx() * 30), 1e-3);

  // Below 1 the minimum is 1; the maximum, given or not, stays above it.
  const std::pair<const char*, float> distances[] = {
      {R"({"track": "rtest/sounds/tone.wav", "min_distance": -4})", 100000},
      {R"({"track": "rtest/sounds/tone.wav", "min_distance": 200000})", 200001},
      {R"({"track": "rtest/sounds/tone.wav", "min_distance": 0, "max_distance": 1})", 2},
  };
  for (const auto& [text, maxDistance] : distances) {
    auto track = Track(text);
    EXPECT_FLOAT_EQ(track->GetSound()->GetMaxDistance(), maxDistance) << text;
  }
}

// A key that is there must read as its kind; the track fails, not the
// default.
TEST_F(PlaySoundEffectTrackTest, KeysThatDoNotConvertFailTheTrack) {
  // Each entry is added alone to a track that is otherwise valid, so the exception can come only
  // from that key. Keys for whole numbers refuse fractions such as 2.5 and 250.5.
  const char* keys[] = {
      R"("max_instances": 2.5)", R"("start_time": 250.5)", R"("end_time": "soon")",
      R"("min_distance": [1])",  R"("max_distance": {})",  R"("loop": null)",
      R"("volume": "loud")",     R"("pitch": true)",       R"("falloff": "x")",
      R"("repeat": 0.5)",        R"("fade_out_time": [])",
  };
  for (const char* key : keys) {
    const std::string text = std::string(R"({"track": "rtest/sounds/tone.wav", )") + key + "}";
    EXPECT_THROW(Track(text), json::InvalidJson) << key;
  }
  // Conversions the tree makes still read.
  auto track = Track(R"({"track": "rtest/sounds/tone.wav", "loop": 1, "min_distance": 30.0})");
  EXPECT_TRUE(track->GetSound()->getLoop());
  EXPECT_FLOAT_EQ(track->GetSound()->getMinDistance(), 30);
}

TEST_F(PlaySoundEffectTrackTest, OneShotPlaysFromItsStartUntilItsEnd) {
  Start("shot", R"({"tracks": [{"type": "sound_effect", "track": "rtest/sounds/tone.wav",
      "start_time": 300}]})");
  Frame(299);
  EXPECT_EQ(List().GetEffectCount(), 1u);
  Frame(1);
  // This lands exactly on 1300, the start plus the clip's length, and the effect is still there.
  // Sounds end only once that time has passed, so it takes one more millisecond.
  Frame(1000);  // the clip's 1000 ms after its start
  EXPECT_EQ(List().GetEffectCount(), 1u);
  Frame(1);
  EXPECT_EQ(List().GetEffectCount(), 0u);

  // An "end_time" ends it earlier.
  Start("cut", R"({"tracks": [{"type": "sound_effect", "track": "rtest/sounds/tone.wav",
      "end_time": 200}]})");
  // The same rule holds for "end_time": at 200 the effect is still there, at 201 it is gone.
  Frame(200);
  EXPECT_EQ(List().GetEffectCount(), 1u);
  Frame(1);
  EXPECT_EQ(List().GetEffectCount(), 0u);
}

TEST_F(PlaySoundEffectTrackTest, LoopFadesOutAfterRemovalThenStops) {
  auto track = Track(R"({"track": "rtest/sounds/tone.wav", "loop": true, "volume": 40,
      "fade_out_time": 500})");
  // Update needs a list to be called with; the track under test is not one of its tracks.
  RenderInnerEffectList list(*renderEntity_, authoring_->AllocObject<om::Effect>());
  const audio::Sound& sound = *track->GetSound();
  const float full = audio::ToSfmlVolume(Efx() * 40);
  FrameStartInfo info{now_, 1, 16, 16};
  track->Update(list, info);
  EXPECT_EQ(sound.getStatus(), sf::SoundSource::Playing);
  info.now += 100000;
  track->Update(list, info);  // a loop without "end_time" plays on
  EXPECT_EQ(sound.getStatus(), sf::SoundSource::Playing);
  // With a fade set, Finish only begins the fade. The sound plays on and the track is not finished
  // until the volume has run down.
  track->Finish();
  info.frame_time = 125;
  // Each update takes 125 of the 500 ms, a quarter of the volume. Three updates leave 0.75, 0.5
  // and 0.25, and the fourth reaches 0, which stops the sound and finishes the track. Both now and
  // frame_time have to move by the same step.
  for (const float expected : {0.75f, 0.5f, 0.25f}) {
    info.now += 125;
    track->Update(list, info);
    EXPECT_FALSE(track->IsFinished());
    EXPECT_NEAR(sound.getVolume(), full * expected, 1e-3);
  }
  info.now += 125;
  track->Update(list, info);
  EXPECT_TRUE(track->IsFinished());
  EXPECT_EQ(sound.getStatus(), sf::SoundSource::Stopped);
}

TEST_F(PlaySoundEffectTrackTest, WithoutFadeFinishStopsALoopAtTheNextUpdate) {
  auto effect = Start("loop", R"({"tracks": [{"type": "sound_effect",
      "track": "rtest/sounds/tone.wav", "loop": true}]})");
  Frame(16);
  Remove(effect);
  // With no fade to wait for, one update after the removal is enough to end the effect.
  Frame(16);
  EXPECT_EQ(List().GetEffectCount(), 0u);
}

// A sound path that does not resolve fails the effect with the resource
// manager's reason; a "track" that names no sound asks for the empty path.
TEST_F(PlaySoundEffectTrackTest, MissingSoundsFinishAtTheFirstUpdate) {
  const std::string none = "invalid file path 'rtest/sounds/none.wav'.";
  const std::string empty = "invalid file path ''.";
  // The pairs hold references to the two reason strings above, which therefore have to outlive the
  // table.
  const std::pair<const char*, const std::string&> tracks[] = {
      {R"("rtest/sounds/none.wav")", none},    {R"({"type": "one_of", "items": []})", empty},
      {R"({"type": "one_of"})", empty},        {R"({"type": "one_of", "items": "tone"})", empty},
      {R"({"type": "all_of"})", empty},        {R"(5)", empty},
      {R"(["rtest/sounds/tone.wav"])", empty}, {R"(true)", empty},
  };
  for (const auto& [sound, reason] : tracks) {
    SCOPED_TRACE(sound);
    // The log keeps growing over the cases, so counts are taken before each start. Both must rise
    // by exactly one: a single failure line, and with the expected reason.
    const size_t failures = MessagesWith("failed to create effect: ").size();
    const size_t reasons = MessagesWith("failed to create effect: " + reason).size();
    Start("missing",
          std::string(R"({"tracks": [{"type": "sound_effect", "track": )") + sound + "}]}");
    EXPECT_EQ(MessagesWith("failed to create effect: " + reason).size(), reasons + 1);
    EXPECT_EQ(MessagesWith("failed to create effect: ").size(), failures + 1);
    ASSERT_EQ(List().GetEffectCount(), 1u);
    Frame(16);
    EXPECT_EQ(List().GetEffectCount(), 0u);
  }
  // One of a list plays one of its items.
  Start("one_of", R"({"tracks": [{"type": "sound_effect", "track": {"type": "one_of",
      "items": ["rtest/sounds/tone.wav", "rtest/sounds/tone.wav"]}}]})");
  Frame(16);
  EXPECT_EQ(List().GetEffectCount(), 1u);
}

TEST_F(PlaySoundEffectTrackTest, RepeatReplaysOneAnimationLengthLater) {
  // Both rounds run the same first two frames, and each must leave the list empty for the next.
  for (const bool repeat : {false, true}) {
    SCOPED_TRACE(repeat);
    // The animation lasts 1000 ms at speed 2: 500 ms.
    auto effect = Start("repeat", std::string(R"({"tracks": [
        {"type": "animation_effect", "animation": "wave.json", "speed": 2},
        {"type": "sound_effect", "track": "rtest/sounds/tone.wav", "repeat": )") +
                                      (repeat ? "true" : "false") + "}]}");
    Frame(16);    // plays
    Frame(1000);  // past the clip: a repeat waits for 500
    // At 1016 ms the animation and the clip are both over. Without "repeat" nothing is left and
    // the effect goes; with it the sound track keeps the effect alive.
    EXPECT_EQ(List().GetEffectCount(), repeat ? 1u : 0u);
    if (!repeat) continue;
    // Counted from the effect's start, the updates from here fall at 1017, 1500, 1501 and 1502 ms.
    // The last ones step over the end of the second play one millisecond at a time, and the effect
    // must survive each step.
    Frame(1);  // plays again, now until 500 + 1000
    Frame(483);
    Frame(1);
    Frame(1);  // replayed from 1000
    EXPECT_EQ(List().GetEffectCount(), 1u);
    // The repeating sound has kept the effect going so far; removing it ends the effect at the
    // next update.
    Remove(effect);
    Frame(16);
    EXPECT_EQ(List().GetEffectCount(), 0u);
  }
}

}  // namespace
}  // namespace veldrin::client
