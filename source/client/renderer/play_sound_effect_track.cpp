/*
 * Plays one sound for an effect, placed at the entity and driven by the track's JSON. The
 * constructor reads the settings, asks the audio manager for a sound and configures it, but does
 * not start it. Update then does the work each frame: it applies any fade, sets volume and
 * position, starts the sound when its time comes and decides when the track is over. Finish only
 * marks a running track as FINISHING, and later updates carry out the fade. Start and end times
 * are counted from the effect's start time.
 */
#include "client/renderer/play_sound_effect_track.h"

#include <SFML/Audio/SoundBuffer.hpp>
#include <algorithm>

#include "audio/audio_manager.h"
#include "audio/sound.h"
#include "client/core/frame_start_info.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_inner_effect_list.h"
#include "client/renderer/render_services.h"
#include "core/log.h"
#include "core/random_number_generator.h"
#include "lib/json/node.h"
#include "om/components/effect.h"
#include "om/components/mob.h"
#include "om/entity.h"

namespace veldrin::client {

namespace {

// A key that is present must convert: a wrong kind or a fraction where an
// integer is wanted fails the track rather than playing on a default.
template <typename T>
T ReadTested(const json::Node& track, const std::string& key, T missing) {
  const json::Node* value = track.FindMember(key);
  return value ? value->As<T>() : missing;
}

}  // namespace

std::string PlaySoundEffectTrack::PickPath(const json::Node& track) {
  const json::Node* value = track.FindMember("track");
  if (!value) return track.Get<std::string>("track");  // throws: the key is required
  if (value->GetType() == json::JSON_STRING) return value->As<std::string>();
  // A number, list or flag, or an object of another "type": the empty sound.
  if (value->GetType() != json::JSON_NODE) return {};
  if (value->Get<std::string>("type", std::string()) != "one_of") return {};
  // Missing, empty or not a list: the empty sound, which finishes.
  const json::Node* items = value->FindMember("items");
  if (!items || items->GetType() != json::JSON_ARRAY || items->GetSize() == 0) return {};
  // The check for an empty list above keeps size minus 1 from dropping below zero.
  const unsigned c = math::GetDefaultRng().GetInt<unsigned>(0, items->GetSize() - 1);
  return items->Get<std::string>(c);
}

PlaySoundEffectTrack::PlaySoundEffectTrack(RenderEntity& entity,
                                           const std::shared_ptr<om::Effect>& effect,
                                           const json::Node& track)
    : RenderEffectTrack(entity, *effect, "sound"),
      _audio(*entity.GetServices().GetProcess().audio),
      _effectStart(effect->GetStartTime()) {
  const std::string path = PickPath(track);
  _sound = _audio.GetSound(path, ReadTested(track, "max_instances", 0));
  _startTime = ReadTested(track, "start_time", 0);
  _endTime = ReadTested(track, "end_time", 0);
  // SFML does not allow a minimum distance of 0, hence the floor of 1.
  const int minDistance = std::max(ReadTested(track, "min_distance", 20), 1);
  _maxDistance = ReadTested(track, "max_distance", 100000);
  // The maximum must lie beyond the minimum: with a minimum of 50 and a maximum of 30, it becomes
  // 51.
  if (_maxDistance <= minDistance) _maxDistance = minDistance + 1;
  const bool loop = ReadTested(track, "loop", false);
  const json::Node* volume = track.FindMember("volume");
  if (volume) _volume = std::clamp(volume->As<float>(), 0.0f, 100.0f);
  const json::Node* pitch = track.FindMember("pitch");
  const float pitchValue = pitch ? pitch->As<float>() : 1.0f;
  const float falloff = ReadTested(track, "falloff", 1.0f);
  _repeat = ReadTested(track, "repeat", false);
  _fadeOutTime = ReadTested(track, "fade_out_time", 0.0f);
  // The keys are all read before this return, so a malformed one throws whether or not a sound was
  // obtained.
  if (!_sound) return;
  _sound->SetMaxDistance(static_cast<float>(_maxDistance));
  if (volume) _sound->setVolume(audio::ToSfmlVolume(_audio.GetEfxVolume() * _volume));
  if (pitch) _sound->setPitch(pitchValue);
  _sound->setLoop(loop);
  _sound->setAttenuation(falloff);
  _sound->setMinDistance(static_cast<float>(minDistance));
}

PlaySoundEffectTrack::~PlaySoundEffectTrack() {
  // A one-shot sound that is playing ends by itself in the pool.
  if (_sound && (_sound->getLoop() || _sound->getStatus() == sf::SoundSource::Paused)) {
    _sound->stop();
  }
}

void PlaySoundEffectTrack::Update(RenderInnerEffectList& list, const FrameStartInfo& info) {
  // Also the way out for the empty path from PickPath when it yields a sound without a buffer.
  if (!_sound || !_sound->getBuffer()) {
    EFFECT_LOG(_logPrefix, 8)
        << "Sound buffer does not exist. Likely max instances was reached and we got an empty "
           "sound.";
    _state = FINISHED;
    return;
  }
  float fade = 1;
  if (_state == FINISHING) {
    _fadeElapsed += static_cast<float>(info.frame_time);
    // Testing for a fade time of 0 or less first also keeps the division below from dividing by
    // zero. A one-shot is left to play to its own end; only a loop has to be stopped.
    if (_fadeOutTime <= 0 || _fadeElapsed >= _fadeOutTime) {
      if (_sound->getLoop()) _sound->stop();
      _state = FINISHED;
      return;
    }
    // Falls in a straight line from 1 to 0: with a fade time of 500, 125 elapsed gives 0.75.
    fade = 1 - _fadeElapsed / _fadeOutTime;
  }
  const int elapsed = info.now - _effectStart;
  const std::shared_ptr<om::Entity> entity = _entity.GetEntity();
  if (!entity) {
    _state = FINISHED;
    return;
  }
  // Computed afresh each frame, so a change of the effects volume reaches a sound that is already
  // playing.
  const float volume = audio::ToSfmlVolume(_audio.GetEfxVolume() * _volume * fade);
  if (volume != _sound->getVolume()) _sound->setVolume(volume);
  if (const std::shared_ptr<om::Mob> mob = entity->GetComponent<om::Mob>()) {
    std::weak_ptr<om::Entity> root;
    const csg::Point3 location = mob->GetWorldLocation(root);
    _sound->setPosition(static_cast<float>(location.x), static_cast<float>(location.y),
                        static_cast<float>(location.z));
  }
  // Volume and position are set above, so the sound starts with both in place. The return leaves
  // the end test to a later frame.
  if (_pendingPlay && elapsed >= _startTime) {
    _sound->play();
    _pendingPlay = false;
    return;
  }
  // A loop without an end time runs until Finish.
  if (_sound->getLoop() && _endTime == 0) return;
  // An explicit end time is used as it is, while a derived one adds the start time: a buffer of
  // 1500 ms started at 200 ends at 1700.
  const int end =
      _endTime != 0
          ? _endTime
          : static_cast<int>(_sound->getBuffer()->getDuration().asMilliseconds()) + _startTime;
  if (elapsed <= end) return;
  if (_sound->getLoop()) _sound->stop();
  const int duration = list.GetAnimationDuration();
  if (_repeat && duration > 0) {
    // Rearms the sound one animation length later. With a start of 200 and an animation of 2000,
    // the next start is 2200. An animation of zero length finishes the track instead, since the
    // start would not move.
    _pendingPlay = true;
    _startTime += duration;
  } else {
    _state = FINISHED;
  }
}

void PlaySoundEffectTrack::Finish() {
  // A repeated call leaves a fade in progress alone, and a FINISHED track stays finished.
  if (_state == RUNNING) _state = FINISHING;
}

}  // namespace veldrin::client
