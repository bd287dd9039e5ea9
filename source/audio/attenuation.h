#pragma once

#include <string>

namespace veldrin::audio {

// The distance models of OpenAL, numbered as "audio.attenuation_func" names
// them.
enum class AttenuationFunc {
  Linear = 0,
  LinearClamp = 1,
  Exp = 2,
  ExpClamp = 3,
  Inverse = 4,
  InverseClamp = 5,
};

// "linear", "linear_clamp", "exp", "exp_clamp", "inverse" or
// "inverse_clamp", exactly; any other text is Linear.
AttenuationFunc FindAttenuationFunc(const std::string& name);

// Sets the model of every sound source in the process. The model belongs to
// the OpenAL context, which SFML makes with its first audio object and
// drops with its last: call it while an audio object lives, and set it again
// after the context was remade.
void SetAttenuationFunc(AttenuationFunc func);

}  // namespace veldrin::audio
