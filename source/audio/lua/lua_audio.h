#pragma once

struct lua_State;

namespace veldrin::lua::audio {

// `_veldrin.audio`: `TrackInfo`, `play_music` and `queue_music` on the
// process's audio manager. The client's scripts only.
void Open(lua_State* L);

}  // namespace veldrin::lua::audio
