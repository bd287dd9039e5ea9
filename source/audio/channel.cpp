/*
 * Cross-fades background tracks and picks what comes next. PlayTrack replaces everything at once,
 * while QueueTrack only adds to a queue whose head Update starts when the longest remaining time
 * has shrunk to the head's fade time. Replaced tracks stay in _playing while they fade, and Update
 * removes them after they stop. When the queue runs dry, Update draws a follower from the list of
 * a track still playing, so the music goes on without a caller.
 */
#include "audio/channel.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "audio/empty_track.h"
#include "audio/music_track.h"
#include "core/log.h"
#include "core/random_number_generator.h"

namespace veldrin::audio {
namespace {

struct ChannelPrefix {
  const char* name;
};

std::ostream& operator<<(std::ostream& out, const ChannelPrefix& prefix) {
  return out << "[channel \"" << prefix.name << "\"] ";
}

}  // namespace

Channel::Channel(const char* name, Clock clock) : _name(name), _clock(clock) {}

Channel::~Channel() = default;

void Channel::PlayTrack(const TrackInfo& info) {
  _queue.clear();
  // The old tracks are told to fade before the new one joins _playing; the other way round the new
  // track would be faded out too.
  StopTracks(info.GetFade());
  _playing.push_back(CreateTrack(info));
}

void Channel::QueueTrack(const TrackInfo& info) { _queue.push_back(info); }

void Channel::SetVolume(float volume) {
  // Stored first, because music tracks read _volume through their reference when ApplyVolume runs.
  _volume = volume;
  for (const auto& track : _playing) track->ApplyVolume();
}

void Channel::StopTracks(int32_t fadeMs) {
  for (const auto& track : _playing) {
    LOG(audio, 7) << ChannelPrefix{_name} << "stopping track " << track->GetName()
                  << ". fadeOut time: " << fadeMs;
    track->FadeOut(fadeMs);
  }
}

std::unique_ptr<Channel::Track> Channel::CreateTrack(const TrackInfo& info) {
  if (info.IsEmpty()) return std::make_unique<EmptyTrack>(info, _clock);
  // Binds the track to _volume itself, not to its present value, so later changes reach it.
  return std::make_unique<MusicTrack>(info, _volume);
}

void Channel::Update(int32_t dt) {
  int32_t maxRemaining = -1;
  size_t j = 0;
  size_t n = _playing.size();
  while (j < n) {
    Track& track = *_playing[j];
    track.Update(dt);
    if (track.IsPlaying()) {
      ++j;
      const int32_t remaining = track.GetRemainingMs();
      maxRemaining = maxRemaining == -1 ? remaining : std::max(maxRemaining, remaining);
      continue;
    }
    LOG(audio, 7) << ChannelPrefix{_name} << "clearing out " << track.GetName()
                  << " from _playing. update dt: " << dt;
    --n;
    // The last live track takes the freed slot and j stays put, so that track is still updated in
    // this pass: with A, B, C and A ended, what remains is C, B.
    std::swap(_playing[j], _playing[n]);
    _playing[n].reset();
  }
  // Cuts off the emptied slots; the other loops dereference every entry.
  _playing.resize(n);

  if (!_queue.empty()) {
    const TrackInfo& head = _queue.front();
    const int32_t fade = head.GetFade();
    // With nothing playing, maxRemaining is still -1 and a head with a fade of 0 or more starts at
    // once. With a fade of 2000, 1500 ms left starts it and 2500 ms left does not.
    if (maxRemaining <= fade) {
      LOG(audio, 7) << ChannelPrefix{_name} << "crossfading to " << head.GetName() << " "
                    << maxRemaining << " <= " << fade;
      StartQueuedTrack();
    } else {
      LOG(audio, 9) << ChannelPrefix{_name} << "not time to crossfading to " << head.GetName()
                    << " yet " << maxRemaining << " > " << fade;
    }
  }

  // Comes after the check above, so a track drawn here waits for a later Update.
  if (_queue.empty() && !_playing.empty() && !IsAnyTrackLooping())
    QueueRandomTrack(_playing.back()->GetInfo());
}

void Channel::StartQueuedTrack() {
  const TrackInfo& head = _queue.front();
  const int32_t fade = head.GetFade();
  std::string failure;
  try {
    // Made before the others fade, so a head that cannot play leaves them
    // playing and the list goes on from them.
    std::unique_ptr<Track> track = CreateTrack(head);
    if (!track->IsBroken()) {
      StopTracks(fade);
      _playing.push_back(std::move(track));
      _queue.pop_front();
      return;
    }
    failure = "it cannot be decoded";
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Otherwise the same entry would fail again on every pass of the loop.
  const std::string name = head.GetName();
  LOG(audio, 1) << ChannelPrefix{_name} << "dropping track " << name << ": " << failure;
  // Keeps a later random draw from these lists from choosing the failed name again.
  for (const auto& track : _playing) track->RemoveListEntry(name);
  _queue.pop_front();
}

bool Channel::IsAnyTrackStarting() const {
  return std::any_of(_playing.begin(), _playing.end(),
                     [](const std::unique_ptr<Track>& track) { return track->IsStarting(); });
}

bool Channel::IsAnyTrackLooping() const {
  return std::any_of(_playing.begin(), _playing.end(), [](const std::unique_ptr<Track>& track) {
    return track->GetRemainingMs() == Track::kLooping;
  });
}

void Channel::QueueRandomTrack(TrackInfo info) {
  const size_t count = info.GetTrackCount();
  // For an empty list, count - 1 below would wrap to a huge upper bound.
  if (count == 0) return;
  const auto index = math::GetDefaultRng().GetInt<unsigned long long>(0, count - 1);
  const std::string previous = info.GetName();
  // Changes this method's own copy, so the playing track's info keeps its selection.
  info.SelectTrack(static_cast<size_t>(index));
  LOG(audio, 7) << ChannelPrefix{_name} << "queuing track " << info.GetName()
                << " selected randomly from tracklist. previous track was " << previous;
  _queue.push_back(std::move(info));
}

uint64_t Channel::GetMemoryUsage() const {
  uint64_t bytes =
      _queue.size() * sizeof(TrackInfo) + _playing.capacity() * sizeof(void*) + sizeof(*this);
  for (const auto& track : _playing) bytes += track->GetMemoryUsage();
  for (const TrackInfo& info : _queue) bytes += info.GetMemoryUsage();
  return bytes;
}

}  // namespace veldrin::audio
