/*
 * Turns Lua values into track entries and keeps the current one beside the list its successors
 * come from. The constructor converts the track value whatever its type, but passes list values
 * through IsTrackValue first. Later changes are narrow: SelectTrack copies a list entry over the
 * current track and RemoveTrack shortens the list, while volume, fade and looping stay as
 * constructed.
 */
#include "audio/track_info.h"

#include <algorithm>
#include <utility>

#include "lib/lua/lua_values.h"

namespace veldrin::audio {
namespace {

constexpr const char* kEmptyTrackName = "<empty>";

// Tests the exact Lua type, so a number in a list is skipped and not taken as a name, although Lua
// could turn it into a string.
bool IsTrackValue(const luabind::object& value) {
  const int type = luabind::type(value);
  return type == LUA_TSTRING || type == LUA_TTABLE;
}

}  // namespace

TrackEntry::TrackEntry(const luabind::object& value) {
  switch (luabind::type(value)) {
    case LUA_TTABLE: {
      const luabind::object name = value["name"];
      const luabind::object length = value["duration"];
      // A missing field keeps its default, "" or 0. The member needs `this->` because the local
      // `name` hides it.
      if (luabind::type(name) != LUA_TNIL) this->name = lua::ToString(name);
      if (luabind::type(length) != LUA_TNIL) duration = lua::ToInt(length);
      isEmpty = this->name == kEmptyTrackName;
      break;
    }
    case LUA_TSTRING:
      // A plain string always names music, "<empty>" included.
      name = lua::ToString(value);
      break;
    default:
      break;
  }
}

TrackInfo::TrackInfo(int volume, bool loop, int fade, const luabind::object& track,
                     const luabind::object& list)
    : _current(track), _volume(volume), _fade(fade), _loop(loop) {
  if (luabind::type(list) != LUA_TTABLE) return;
  for (luabind::iterator it(list), end; it != end; ++it) {
    const luabind::object value = *it;
    if (IsTrackValue(value)) _tracks.emplace_back(value);
  }
}

TrackInfo::TrackInfo(TrackEntry current, std::vector<TrackEntry> tracks, int volume, int fade,
                     bool loop)
    : _current(std::move(current)),
      _tracks(std::move(tracks)),
      _volume(volume),
      _fade(fade),
      _loop(loop) {}

// The entry is copied and stays in the list, so it can be selected again.
void TrackInfo::SelectTrack(size_t index) { _current = _tracks.at(index); }

void TrackInfo::RemoveTrack(const std::string& name) {
  _tracks.erase(std::remove_if(_tracks.begin(), _tracks.end(),
                               [&name](const TrackEntry& entry) {
                                 // A silence is kept even when its name matches. Entries behind a
                                 // removed one move up, so indexes taken before the call no longer
                                 // hold.
                                 return !entry.isEmpty && entry.name == name;
                               }),
                _tracks.end());
}

uint64_t TrackInfo::GetMemoryUsage() const {
  uint64_t bytes = sizeof(*this) + _tracks.capacity() * sizeof(TrackEntry);
  for (const TrackEntry& entry : _tracks) bytes += entry.name.capacity() + sizeof(TrackEntry);
  return bytes;
}

}  // namespace veldrin::audio
