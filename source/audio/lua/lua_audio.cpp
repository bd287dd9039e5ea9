/*
 * Exposes track descriptions and the play and queue calls to Lua, under _veldrin.audio. Both calls
 * go through ChannelOwner, which checks the channel name before the manager is given the track, so
 * a wrong name leaves playback as it was.
 */
#include "audio/lua/lua_audio.h"

#include <stdexcept>
#include <string>

#include "audio/audio_manager.h"
#include "audio/track_info.h"
#include "lib/lua/luabind.h"
#include "lib/lua/register.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::audio::TrackInfo", veldrin::audio::TrackInfo)

namespace veldrin::lua::audio {
namespace {

using ::veldrin::audio::AudioManager;
using ::veldrin::audio::TrackInfo;

// The manager ignores a channel it does not have; a script that names one
// has a fault worth reporting to it.
AudioManager& ChannelOwner(const std::string& channel) {
  AudioManager& manager = AudioManager::GetInstance();
  if (!manager.HasChannel(channel)) {
    throw std::invalid_argument("no audio channel named \"" + channel + "\"");
  }
  return manager;
}

void PlayMusic(const std::string& channel, const TrackInfo& info) {
  ChannelOwner(channel).PlayTrack(channel, info);
}

void QueueMusic(const std::string& channel, const TrackInfo& info) {
  ChannelOwner(channel).QueueTrack(channel, info);
}

}  // namespace

void Open(lua_State* L) {
  using luabind::def;
  auto trackInfo = RegisterType<TrackInfo>("TrackInfo");
  // The last two arguments arrive as plain Lua values, so it is left to TrackInfo's constructor to
  // read them.
  trackInfo.def(
      luabind::constructor<int, bool, int, const luabind::object&, const luabind::object&>());
  // The constructor has to be registered before this point, as trackInfo is moved into the module
  // here.
  luabind::module(
      L,
      "_veldrin")[luabind::namespace_("audio")[std::move(trackInfo), def("play_music", &PlayMusic),
                                               def("queue_music", &QueueMusic)]];
}

}  // namespace veldrin::lua::audio
