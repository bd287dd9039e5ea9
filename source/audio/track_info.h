#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/lua/luabind.h"

namespace veldrin::audio {

// One playable track: a resource path, or a silence of `duration` ms.
struct TrackEntry {
  TrackEntry() = default;
  TrackEntry(std::string name, int32_t duration, bool isEmpty)
      : name(std::move(name)), duration(duration), isEmpty(isEmpty) {}
  // A table with "name" and "duration" (a silence when the name is
  // "<empty>"), a string naming music, or anything else for no track.
  explicit TrackEntry(const luabind::object& value);

  std::string name;
  int32_t duration = 0;  // ms; only silences use it
  bool isEmpty = false;
};

// What a channel plays: the current track, the list its successors are
// drawn from, the volume (0 to 100), the fade (ms) and whether the current
// track loops. A value: channels keep copies of it.
class TrackInfo {
 public:
  // As scripts call it: volume, loop, fade, the track, the track list. List
  // values that are neither strings nor tables are skipped; a list that is
  // no table gives none.
  TrackInfo(int volume, bool loop, int fade, const luabind::object& track,
            const luabind::object& list);
  TrackInfo(TrackEntry current, std::vector<TrackEntry> tracks, int volume, int fade, bool loop);

  std::string GetName() const { return _current.name; }
  int32_t GetDuration() const { return _current.duration; }
  bool IsEmpty() const { return _current.isEmpty; }
  std::vector<TrackEntry> GetTracks() const { return _tracks; }
  int32_t GetVolume() const { return _volume; }
  int32_t GetFade() const { return _fade; }
  bool IsLooping() const { return _loop; }
  size_t GetTrackCount() const { return _tracks.size(); }

  // Makes list entry `index` the current track; throws std::out_of_range
  // past the end.
  void SelectTrack(size_t index);
  // Takes every music entry of that name out of the list, so that it is
  // never drawn again.
  void RemoveTrack(const std::string& name);

  uint64_t GetMemoryUsage() const;

 private:
  TrackEntry _current;
  std::vector<TrackEntry> _tracks;
  int32_t _volume = 0;
  int32_t _fade = 0;
  bool _loop = false;
};

}  // namespace veldrin::audio
