/*
 * Turns a configured name into a distance model and hands that model to OpenAL, with the enum's
 * number as the link between the two.
 */
#include "audio/attenuation.h"

#include <unordered_map>

#include <AL/al.h>

namespace veldrin::audio {

AttenuationFunc FindAttenuationFunc(const std::string& name) {
  static const std::unordered_map<std::string, AttenuationFunc> kByName = {
      {"linear", AttenuationFunc::Linear},   {"linear_clamp", AttenuationFunc::LinearClamp},
      {"exp", AttenuationFunc::Exp},         {"exp_clamp", AttenuationFunc::ExpClamp},
      {"inverse", AttenuationFunc::Inverse}, {"inverse_clamp", AttenuationFunc::InverseClamp},
  };
  const auto found = kByName.find(name);
  return found == kByName.end() ? AttenuationFunc::Linear : found->second;
}

void SetAttenuationFunc(AttenuationFunc func) {
  // Indexed by the enum's value, so the order must follow AttenuationFunc: "exp" gives Exp, which
  // is 2, and entry 2 is AL_EXPONENT_DISTANCE.
  static const ALenum kModels[] = {
      AL_LINEAR_DISTANCE,           AL_LINEAR_DISTANCE_CLAMPED, AL_EXPONENT_DISTANCE,
      AL_EXPONENT_DISTANCE_CLAMPED, AL_INVERSE_DISTANCE,        AL_INVERSE_DISTANCE_CLAMPED,
  };
  alDistanceModel(kModels[static_cast<int>(func)]);
}

}  // namespace veldrin::audio
