/*
 * Computes simplex noise as pure functions over tables built at compile time, so calls share no
 * mutable state. The raw functions skew the point onto an integer lattice, find the simplex that
 * holds it, hash its corners through Permutation to gradients and sum the corners' fading
 * contributions. The octave functions add raw samples at rising frequencies, and MapToRange
 * carries results to the wanted bounds. A corner's position and its hash must use the same
 * offsets, or neighbouring cells would disagree on a shared corner and leave seams.
 */
#include "core/simplex_noise.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace veldrin::math {
namespace {

// Perlin's reference permutation, written twice so that nested look-ups with
// small corner offsets never wrap.
constexpr int kPermutationBase[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103,
    30,  69,  142, 8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,
    197, 62,  94,  252, 219, 203, 117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174,
    20,  125, 136, 171, 168, 68,  175, 74,  165, 71,  134, 139, 48,  27,  166, 77,  146, 158, 231,
    83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,  55,  46,  245, 40,  244, 102, 143,
    54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,  18,  169, 200, 196,
    135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250, 124,
    123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,
    182, 189, 28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101,
    155, 167, 43,  172, 9,   129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185,
    112, 104, 218, 246, 97,  228, 251, 34,  242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,
    51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,  181, 199, 106, 157, 184, 84,  204, 176,
    115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114, 67,  29,  24,  72,  243,
    141, 128, 195, 78,  66,  215, 61,  156, 180};

// Look-ups add a masked cell coordinate, a corner step and a previous entry, at most 255 + 1 + 255
// = 511, the last index here.
struct PermutationTable {
  int values[512];
  constexpr PermutationTable() : values() {
    for (int i = 0; i < 512; ++i) values[i] = kPermutationBase[i & 255];
  }
  constexpr int operator[](int i) const { return values[i]; }
};
constexpr PermutationTable Permutation;

// 256 values in 0 to 255 with no repeat means each occurs once. The range test comes first because
// v then indexes seen.
constexpr bool IsPermutationOf256() {
  bool seen[256] = {};
  for (int v : kPermutationBase) {
    if (v < 0 || v > 255 || seen[v]) return false;
    seen[v] = true;
  }
  return true;
}
static_assert(IsPermutationOf256());

// The midpoints of a cube's edges.
constexpr int Gradients3[12][3] = {{1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0},
                                   {1, 0, 1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
                                   {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}};

// Every vector with one zero component and the others +-1: grouped by the
// zero's axis, the other three running through the signs with + before - and
// the last one varying fastest.
struct Gradient4Table {
  int values[32][4];
  constexpr Gradient4Table() : values() {
    for (int zeroAxis = 0; zeroAxis < 4; ++zeroAxis) {
      for (int signs = 0; signs < 8; ++signs) {
        int* row = values[zeroAxis * 8 + signs];
        // Only non-zero axes use up a bit, so the first of them takes the highest. Row 30 has zero
        // axis 3 and sign bits 110, which gives {-1, -1, 1, 0}.
        int bit = 2;
        for (int axis = 0; axis < 4; ++axis) {
          if (axis == zeroAxis) {
            row[axis] = 0;
            continue;
          }
          row[axis] = (signs >> bit) & 1 ? -1 : 1;
          --bit;
        }
      }
    }
  }
};
constexpr Gradient4Table Gradients4;
static_assert(Gradients4.values[0][1] == 1 && Gradients4.values[0][3] == 1 &&
              Gradients4.values[1][3] == -1 && Gradients4.values[2][2] == -1 &&
              Gradients4.values[30][0] == -1 && Gradients4.values[30][2] == 1 &&
              Gradients4.values[31][2] == -1 && Gradients4.values[31][3] == 0);

// The 4-D traversal table: row c (the six pairwise comparisons x>y 32, x>z 16,
// y>z 8, x>w 4, y>w 2, z>w 1) holds each axis's rank, the number of axes it
// exceeds. Outcomes no real ordering produces (cycles) are all-zero rows.
struct SimplexCornerTable {
  int values[64][4];
  constexpr SimplexCornerTable() : values() {
    for (int c = 0; c < 64; ++c) {
      const int xy = (c >> 5) & 1, xz = (c >> 4) & 1, yz = (c >> 3) & 1;
      const int xw = (c >> 2) & 1, yw = (c >> 1) & 1, zw = c & 1;
      // Each comparison gives one point to one of its two axes. For c = 1 only z > w holds, so the
      // ranks are 0, 1, 3, 2; for c = 2 they are 0, 2, 2, 2, a repeat that marks a cycle.
      const int rank[4] = {xy + xz + xw, (1 - xy) + yz + yw, (1 - xz) + (1 - yz) + zw,
                           (1 - xw) + (1 - yw) + (1 - zw)};
      bool used[4] = {};
      bool ordering = true;
      for (int r : rank) {
        if (r > 3 || used[r]) ordering = false;
        if (r <= 3) used[r] = true;
      }
      for (int axis = 0; axis < 4; ++axis) values[c][axis] = ordering ? rank[axis] : 0;
    }
  }
};
constexpr SimplexCornerTable SimplexCorners4;
static_assert(SimplexCorners4.values[0][3] == 3 && SimplexCorners4.values[1][2] == 3 &&
              SimplexCorners4.values[2][3] == 0 && SimplexCorners4.values[7][0] == 1 &&
              SimplexCorners4.values[63][0] == 3 && SimplexCorners4.values[63][3] == 0);

// Truncation rounds toward zero, hence the extra step down: 2.7 gives 2 and -0.3 gives -1. Whole
// numbers at or below zero land one lower than their floor, 0 at -1 and -2 at -3. v must fit an
// int, as the cast is undefined beyond it.
inline int LatticeFloor(float v) { return v > 0 ? static_cast<int>(v) : static_cast<int>(v) - 1; }

// The contribution is (0.5 - r^2)^4 times the dot product of gradient and offset. It fades to zero
// at r^2 = 0.5, so cutting it off there leaves no step; without the cut the even power would make
// far corners count again. The gradient's z is ignored, so rows 4 and 6 both act as (1, 0).
inline float Corner2(int g, float x, float y) {
  float t = 0.5f - x * x - y * y;
  if (t < 0) return 0.0f;
  t *= t;
  return t * t * (Gradients3[g][0] * x + Gradients3[g][1] * y);
}

inline float Corner3(int g, float x, float y, float z) {
  float t = 0.6f - x * x - y * y - z * z;
  if (t < 0) return 0.0f;
  t *= t;
  return t * t * (Gradients3[g][0] * x + Gradients3[g][1] * y + Gradients3[g][2] * z);
}

inline float Corner4(int g, float x, float y, float z, float w) {
  float t = 0.6f - x * x - y * y - z * z - w * w;
  if (t < 0) return 0.0f;
  t *= t;
  const int* v = Gradients4.values[g];
  return t * t * (v[0] * x + v[1] * y + v[2] * z + v[3] * w);
}

// The amplitude-weighted mean of `sample` at a frequency doubling per octave.
template <typename Sample>
float IsotropicOctaves(int octaves, float persistence, float scale, Sample sample) {
  // Dividing by the summed amplitudes keeps the result within the range of sample for non-negative
  // persistence: with 0.5 and three octaves the weights are 1, 0.5 and 0.25 over 1.75. octaves
  // must be at least 1, since 0 ends in 0 / 0, a NaN.
  float frequency = scale, sum = 0, weight = 0, amplitude = 1;
  for (int o = 0; o < octaves; ++o) {
    sum += sample(frequency) * amplitude;
    weight += amplitude;
    amplitude *= persistence;
    frequency *= 2;
  }
  return sum / weight;
}

// Linear and without clamping: for bounds 10 and 20, v = 0.5 gives 2.5 + 15 = 17.5, and a v
// slightly above 1 lands slightly above hi.
inline float MapToRange(float v, float lo, float hi) {
  return v * (hi - lo) * 0.5f + (hi + lo) * 0.5f;
}

}  // namespace

float SimplexNoise::Raw2D(float x, float y) {
  const float sqrt3 = std::sqrt(3.0f);
  const float F2 = 0.5f * (sqrt3 - 1.0f);
  const float G2 = (3.0f - sqrt3) / 6.0f;

  // F2, about 0.366, shears the triangular grid into unit squares, so flooring finds the cell; G2,
  // about 0.211, undoes it, leaving x0 and y0 as the offset from the cell's first corner in input
  // space.
  const float s = (x + y) * F2;
  const int i = LatticeFloor(x + s);
  const int j = LatticeFloor(y + s);
  const float t = (i + j) * G2;
  const float x0 = x - (i - t);
  const float y0 = y - (j - t);

  const int i1 = x0 > y0 ? 1 : 0;
  const int j1 = 1 - i1;

  // For the point (0.5, 0.2) the cell is (0, 0) and x leads, so the offsets are about (-0.289,
  // 0.411) from the middle corner and (-0.077, -0.377) from the last.
  const float x1 = x0 - i1 + G2, y1 = y0 - j1 + G2;
  const float x2 = x0 - 1.0f + 2.0f * G2, y2 = y0 - 1.0f + 2.0f * G2;

  // The mask also maps negative cells into the table, -1 to 255, and makes the hashes repeat every
  // 256 cells along a lattice axis.
  const int ii = i & 255, jj = j & 255;
  const int g0 = Permutation[ii + Permutation[jj]] % 12;
  const int g1 = Permutation[ii + i1 + Permutation[jj + j1]] % 12;
  const int g2 = Permutation[ii + 1 + Permutation[jj + 1]] % 12;

  return 70.0f * (Corner2(g0, x0, y0) + Corner2(g1, x1, y1) + Corner2(g2, x2, y2));
}

float SimplexNoise::Raw3D(float x, float y, float z) {
  const float F3 = 1.0f / 3.0f;
  const float G3 = 1.0f / 6.0f;

  const float s = (x + y + z) * F3;
  const int i = LatticeFloor(x + s);
  const int j = LatticeFloor(y + s);
  const int k = LatticeFloor(z + s);
  const float t = (i + j + k) * G3;
  const float x0 = x - (i - t), y0 = y - (j - t), z0 = z - (k - t);

  // The second corner steps along the largest offset and the third along the two largest. With
  // offsets 0.5, 0.1, 0.3 the path is (0,0,0), (1,0,0), (1,0,1), (1,1,1).
  int i1, j1, k1, i2, j2, k2;
  if (x0 >= y0) {
    if (y0 >= z0) {
      i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
    } else if (x0 >= z0) {
      i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 0, k2 = 1;
    } else {
      i1 = 0, j1 = 0, k1 = 1, i2 = 1, j2 = 0, k2 = 1;
    }
  } else {
    if (y0 < z0) {
      i1 = 0, j1 = 0, k1 = 1, i2 = 0, j2 = 1, k2 = 1;
    } else if (x0 < z0) {
      i1 = 0, j1 = 1, k1 = 0, i2 = 0, j2 = 1, k2 = 1;
    } else {
      i1 = 0, j1 = 1, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
    }
  }

  const float x1 = x0 - i1 + G3, y1 = y0 - j1 + G3, z1 = z0 - k1 + G3;
  const float x2 = x0 - i2 + 2.0f * G3, y2 = y0 - j2 + 2.0f * G3, z2 = z0 - k2 + 2.0f * G3;
  const float x3 = x0 - 1.0f + 3.0f * G3, y3 = y0 - 1.0f + 3.0f * G3, z3 = z0 - 1.0f + 3.0f * G3;

  const int ii = i & 255, jj = j & 255, kk = k & 255;
  const auto& P = Permutation;
  const int g0 = P[ii + P[jj + P[kk]]] % 12;
  const int g1 = P[ii + i1 + P[jj + j1 + P[kk + k1]]] % 12;
  const int g2 = P[ii + i2 + P[jj + j2 + P[kk + k2]]] % 12;
  const int g3 = P[ii + 1 + P[jj + 1 + P[kk + 1]]] % 12;

  return 32.0f * (Corner3(g0, x0, y0, z0) + Corner3(g1, x1, y1, z1) + Corner3(g2, x2, y2, z2) +
                  Corner3(g3, x3, y3, z3));
}

float SimplexNoise::Raw4D(float x, float y, float z, float w) {
  const float sqrt5 = std::sqrt(5.0f);
  const float F4 = (sqrt5 - 1.0f) * 0.25f;
  const float G4 = (5.0f - sqrt5) / 20.0f;

  const float s = (x + y + z + w) * F4;
  const int i = LatticeFloor(x + s);
  const int j = LatticeFloor(y + s);
  const int k = LatticeFloor(z + s);
  const int l = LatticeFloor(w + s);
  const float t = (i + j + k + l) * G4;
  const float x0 = x - (i - t), y0 = y - (j - t), z0 = z - (k - t), w0 = w - (l - t);

  // The bit weights must match the table's row order. For x > z > y > w the sum is 32 + 16 + 4 + 2
  // + 1 = 55, whose ranks are 3, 1, 2, 0.
  const int c = (x0 > y0 ? 32 : 0) + (x0 > z0 ? 16 : 0) + (y0 > z0 ? 8 : 0) + (x0 > w0 ? 4 : 0) +
                (y0 > w0 ? 2 : 0) + (z0 > w0 ? 1 : 0);
  const int* rank = SimplexCorners4.values[c];
  // Corner n (1..3) steps along every axis whose rank is at least 4 - n.
  int offset[3][4];
  // With ranks 3, 1, 2, 0 the corners step along x, then x and z, then x, y and z; the smallest
  // axis moves only at the fifth corner.
  for (int n = 0; n < 3; ++n)
    for (int axis = 0; axis < 4; ++axis) offset[n][axis] = rank[axis] >= 3 - n ? 1 : 0;

  float px[5], py[5], pz[5], pw[5];
  px[0] = x0, py[0] = y0, pz[0] = z0, pw[0] = w0;
  for (int n = 0; n < 3; ++n) {
    // Every lattice step shifts all four coordinates by G4 once unskewed, so n + 1 steps add n + 1
    // times G4.
    const float g = (n + 1) * G4;
    px[n + 1] = x0 - offset[n][0] + g;
    py[n + 1] = y0 - offset[n][1] + g;
    pz[n + 1] = z0 - offset[n][2] + g;
    pw[n + 1] = w0 - offset[n][3] + g;
  }
  px[4] = x0 - 1.0f + 4.0f * G4, py[4] = y0 - 1.0f + 4.0f * G4;
  pz[4] = z0 - 1.0f + 4.0f * G4, pw[4] = w0 - 1.0f + 4.0f * G4;

  const int ii = i & 255, jj = j & 255, kk = k & 255, ll = l & 255;
  const auto& P = Permutation;
  auto gradient = [&](int a, int b, int cc, int d) {
    return P[ii + a + P[jj + b + P[kk + cc + P[ll + d]]]] % 32;
  };

  float sum = Corner4(gradient(0, 0, 0, 0), px[0], py[0], pz[0], pw[0]);
  for (int n = 0; n < 3; ++n) {
    const int* o = offset[n];
    sum += Corner4(gradient(o[0], o[1], o[2], o[3]), px[n + 1], py[n + 1], pz[n + 1], pw[n + 1]);
  }
  sum += Corner4(gradient(1, 1, 1, 1), px[4], py[4], pz[4], pw[4]);
  return 27.0f * sum;
}

float SimplexNoise::Octave2D(int octaves, float persistence, float scale, float stretch, float x,
                             float y) {
  // The ratio of x to y frequency starts at f^2 and grows by f^2 per octave. For stretch 4 and two
  // octaves f is about 1.414 and the ratios are 2 and 4. stretch must be above 0 and octaves at
  // least 1.
  const float f = std::pow(stretch, 0.5f / octaves);
  float fx = scale * f;
  float fy = scale / f;
  float sum = 0, weight = 0, amplitude = 1;
  for (int o = 0; o < octaves; ++o) {
    sum += Raw2D(x * fx, y * fy) * amplitude;
    weight += amplitude;
    amplitude *= persistence;
    fy *= 2.0f / f;
    fx *= 2.0f * f;
  }
  return sum / weight;
}

float SimplexNoise::Octave3D(int octaves, float persistence, float scale, float x, float y,
                             float z) {
  return IsotropicOctaves(octaves, persistence, scale,
                          [=](float f) { return Raw3D(x * f, y * f, z * f); });
}

float SimplexNoise::Octave4D(int octaves, float persistence, float scale, float x, float y, float z,
                             float w) {
  return IsotropicOctaves(octaves, persistence, scale,
                          [=](float f) { return Raw4D(x * f, y * f, z * f, w * f); });
}

float SimplexNoise::ScaledOctave2D(int octaves, float persistence, float scale, float stretch,
                                   float lo, float hi, float x, float y) {
  return MapToRange(Octave2D(octaves, persistence, scale, stretch, x, y), lo, hi);
}

float SimplexNoise::ScaledOctave3D(int octaves, float persistence, float scale, float lo, float hi,
                                   float x, float y, float z) {
  return MapToRange(Octave3D(octaves, persistence, scale, x, y, z), lo, hi);
}

float SimplexNoise::ScaledOctave4D(int octaves, float persistence, float scale, float lo, float hi,
                                   float x, float y, float z, float w) {
  return MapToRange(Octave4D(octaves, persistence, scale, x, y, z, w), lo, hi);
}

float SimplexNoise::ScaledRaw2D(float lo, float hi, float x, float y) {
  return MapToRange(Raw2D(x, y), lo, hi);
}

float SimplexNoise::ScaledRaw3D(float lo, float hi, float x, float y, float z) {
  return MapToRange(Raw3D(x, y, z), lo, hi);
}

float SimplexNoise::ScaledRaw4D(float lo, float hi, float x, float y, float z, float w) {
  return MapToRange(Raw4D(x, y, z, w), lo, hi);
}

float SimplexNoise::LuaNoise2D(int octaves, float persistence, float wavelength, float center,
                               float range, float stretch, int seed, float x, float y) {
  // 2^octaves is an int shift: beyond 30 it leaves the 32-bit range.
  if (octaves < 1 || octaves > 30)
    throw std::invalid_argument("simplex_noise_2d: octaves must be between 1 and 30, got " +
                                std::to_string(octaves));
  const float lo = center - range * 0.5f;
  const float hi = center + range * 0.5f;
  // For wavelength 10 and three octaves scale is 1/80, so with stretch 1 the octaves have
  // wavelengths 80, 40 and 20: the finest is twice `wavelength`. wavelength must not be 0.
  const float scale = 1.0f / (wavelength * static_cast<float>(1 << octaves));
  // Unsigned, so that a negative seed is shifted and masked as a plain bit pattern. Seed 258 adds
  // 2 to x and 1 to y; the upper 16 bits have no effect, so seeds 65536 apart give equal noise.
  // The shift is in input units, before scaling.
  const unsigned int bits = static_cast<unsigned int>(seed);
  const float xs = x + static_cast<float>(bits & 255u);
  const float ys = y + static_cast<float>((bits >> 8) & 255u);
  return MapToRange(Octave2D(octaves, persistence, scale, stretch, xs, ys), lo, hi);
}

}  // namespace veldrin::math
