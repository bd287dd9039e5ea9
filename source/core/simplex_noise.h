#pragma once

namespace veldrin::math {

// Coherent simplex noise in two to four dimensions, single precision, from
// constant tables. Raw samples lie about in [-1, 1]; the octave forms return
// the amplitude-weighted mean of their octaves; the scaled forms map [-1, 1]
// onto [lo, hi].
struct SimplexNoise {
  static float Raw2D(float x, float y);
  static float Raw3D(float x, float y, float z);
  static float Raw4D(float x, float y, float z, float w);

  // Each octave multiplies the x frequency by 2f and the y frequency by 2/f,
  // f = stretch^(0.5 / octaves): the finest octave is stretched by `stretch`.
  static float Octave2D(int octaves, float persistence, float scale, float stretch, float x,
                        float y);
  static float Octave3D(int octaves, float persistence, float scale, float x, float y, float z);
  static float Octave4D(int octaves, float persistence, float scale, float x, float y, float z,
                        float w);

  static float ScaledOctave2D(int octaves, float persistence, float scale, float stretch, float lo,
                              float hi, float x, float y);
  static float ScaledOctave3D(int octaves, float persistence, float scale, float lo, float hi,
                              float x, float y, float z);
  static float ScaledOctave4D(int octaves, float persistence, float scale, float lo, float hi,
                              float x, float y, float z, float w);

  static float ScaledRaw2D(float lo, float hi, float x, float y);
  static float ScaledRaw3D(float lo, float hi, float x, float y, float z);
  static float ScaledRaw4D(float lo, float hi, float x, float y, float z, float w);

  // Scripts' simplex_noise_2d: octave noise around center +- range/2, coarsest
  // wavelength `wavelength * 2^octaves`, the seed's two low bytes shifting x
  // and y by whole units. Throws std::invalid_argument for octaves outside 1..30.
  static float LuaNoise2D(int octaves, float persistence, float wavelength, float center,
                          float range, float stretch, int seed, float x, float y);
};

}  // namespace veldrin::math
