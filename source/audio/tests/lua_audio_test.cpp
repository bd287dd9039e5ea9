// `_veldrin.audio` as client scripts call it, on the process's audio
// manager and the fixture's clips.
#include <string>

#include <gtest/gtest.h>

#include "audio/audio_manager.h"
#include "audio/lua/lua_audio.h"
#include "audio/tests/audio_fixture.h"
#include "lib/lua/lua_caching_allocator.h"
#include "lib/lua/lua_headers.h"
#include "lib/lua/luabind.h"
#include "lib/lua/tests/runtime_fixture.h"

namespace veldrin::audio {
namespace {

// Each test gets a Lua state of its own, while the audio manager behind the bindings is the one of
// the process.
class LuaAudioTest : public testing::AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    lua::testing::LoadRuntimeOnce();
    L = lua_newstate(&lua::LuaCachingAllocator::LuaAllocFn, nullptr);
    luaL_openlibs(L);
    // luabind has to be opened in a state before classes and functions can be registered there, so
    // this comes before the audio bindings.
    luabind::open(L);
    lua::audio::Open(L);
  }
  void TearDown() override {
    // Closing the state destroys the objects Lua still holds, so it is done while the base fixture
    // is still set up.
    lua_close(L);
    AudioTest::TearDown();
  }

  // Gives an empty string on success, otherwise the error text, whether the code failed to compile
  // or failed while running. The stack is left as it was found.
  std::string Run(const std::string& code) {
    if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
      // Copied before the pop, since Lua keeps the characters valid only while the value is on the
      // stack.
      std::string error = lua_tostring(L, -1);
      lua_pop(L, 1);
      return error;
    }
    return "";
  }

  lua_State* L = nullptr;
};

TEST_F(LuaAudioTest, TrackInfosAreBuiltAndShownByTheirClassName) {
  // The results are left in globals, because Run asks the chunk for no return values.
  ASSERT_EQ(Run("info = _veldrin.audio.TrackInfo(80, true, 250, 'audio_test/clips/tone.ogg', {})\n"
                "text = tostring(info)\n"
                "name = info:get_type_name()"),
            "");
  lua_getglobal(L, "text");
  EXPECT_STREQ(lua_tostring(L, -1), "[TrackInfo]");
  lua_getglobal(L, "name");
  EXPECT_STREQ(lua_tostring(L, -1), "class veldrin::audio::TrackInfo");
  lua_pop(L, 2);
}

// Play replaces what plays, fading it over the new info's time; queue waits
// behind it; only a table names a silence.
TEST_F(LuaAudioTest, PlayAndQueueReachTheNamedChannels) {
  // The log shows what the channels did: the 5000 ms silence starts first, then the second call
  // stops it with a fade of 300, the new track's own time, and starts the tone.
  ASSERT_EQ(Run("local a = _veldrin.audio\n"
                "a.play_music('music', a.TrackInfo(80, false, 0, "
                "{name = '<empty>', duration = 5000}, {}))\n"
                "a.play_music('music', a.TrackInfo(80, false, 300, 'audio_test/clips/tone.ogg', "
                "{'audio_test/clips/high.ogg', 7, true}))\n"
                "a.queue_music('ambient', a.TrackInfo(50, false, 100, "
                "{name = '<empty>', duration = 2000}, {}))"),
            "");
  EXPECT_EQ(CountMessages("playing empty track for 5000 ms"), 1u);
  EXPECT_EQ(CountMessages("[channel \"music\"] stopping track <empty>. fadeOut time: 300"), 1u);
  EXPECT_EQ(CountMessages("[track\"audio_test/clips/tone.ogg\"] playing track."), 1u);
  // The queued silence starts at the next update of an idle channel.
  EXPECT_EQ(CountMessages("playing empty track for 2000 ms"), 0u);
  AudioManager::GetInstance().Update();
  EXPECT_EQ(CountMessages("playing empty track for 2000 ms"), 1u);

  // A plain string is always music, even this one: no silence starts.
  Run("_veldrin.audio.play_music('music', _veldrin.audio.TrackInfo(80, false, 0, '<empty>', {}))");
  EXPECT_EQ(CountMessages("playing empty track for 5000"), 1u);
  // Nothing stopped the tone before the last script, so this one message shows that the string
  // request did replace it.
  EXPECT_EQ(CountMessages("[channel \"music\"] stopping track audio_test/clips/tone.ogg"), 1u);
}

TEST_F(LuaAudioTest, UnknownChannelsAndBadArgumentsAreLuaErrors) {
  // The C++ error comes back through lua_pcall as the text Run returns; find gives npos when the
  // channel's name is not reported.
  EXPECT_NE(Run("_veldrin.audio.play_music('radio', "
                "_veldrin.audio.TrackInfo(80, false, 0, 'audio_test/clips/tone.ogg', {}))")
                .find("no audio channel named \"radio\""),
            std::string::npos);
  EXPECT_NE(Run("_veldrin.audio.queue_music('radio', "
                "_veldrin.audio.TrackInfo(80, false, 0, 'audio_test/clips/tone.ogg', {}))")
                .find("no audio channel named \"radio\""),
            std::string::npos);
  // For arguments of the wrong type only the fact of an error is checked, not its wording.
  EXPECT_NE(Run("_veldrin.audio.play_music('music', 'not a track info')"), "");
  EXPECT_NE(Run("_veldrin.audio.TrackInfo('loud')"), "");
}

}  // namespace
}  // namespace veldrin::audio
