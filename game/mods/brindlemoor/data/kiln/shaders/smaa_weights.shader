[[FX]]
// Morphological anti-aliasing, second pass: for each edge of a pixel, the
// share of colour it and its neighbour across the edge take from each
// other. The edge line is followed both ways two pixels a fetch (the
// filtered fetch mixes the nearer pixel three to one with the farther, and
// the search table tells how many of the two the line still covers); the
// crossing edges at its ends give its shape, and the area table the
// covered areas. Red and green: the lower edge (this pixel, the one below);
// blue and alpha: the left edge (this pixel, the one to the left).
sampler2D edgesBuf = sampler_state { Filter = Bilinear; Address = Clamp; };
sampler2D areaTex = sampler_state { Filter = None; Address = Clamp; };
sampler2D searchTex = sampler_state { Filter = None; Address = Clamp; };

[[VS]]
#version 120
attribute vec3 vertPos;
varying vec2 uv;

void main() {
  uv = vertPos.xy;
  gl_Position = vec4(vertPos.xy * 2.0 - 1.0, 0.0, 1.0);
}

[[FS]]
#version 120
uniform sampler2D edgesBuf;
uniform sampler2D areaTex;
uniform sampler2D searchTex;
uniform vec4 frameBufSize;  // width, height and their inverses
varying vec2 uv;

const int kMaxFetches = 8;
const float kMaxDistance = 15.0;

// Positions in pixels, centres at .5.
vec4 edgesAt(vec2 pixel) { return texture2D(edgesBuf, pixel * frameBufSize.zw); }

// (along the line, across it) of a fetch.
vec2 pick(vec4 edges, bool horizontal) { return horizontal ? edges.gr : edges.rg; }

float covered(float side, vec2 pair) {
  vec2 at = vec2((side * 33.0 + floor(32.0 * pair.y + 0.5) + 0.5) / 66.0,
                 (floor(32.0 * pair.x + 0.5) + 0.5) / 33.0);
  return floor(texture2D(searchTex, at).r * 255.0 / 127.0 + 0.5);
}

bool goesOn(vec2 pair) { return pair.x > 0.99 && pair.y < 0.01; }

float searchLower(vec2 pixel, vec2 along, bool horizontal) {
  // A crossing at the pixel's own lower end ends the line there.
  if (pick(edgesAt(pixel), horizontal).y > 0.5) return 0.0;
  float travelled = 0.0;
  vec2 near = pixel - along;
  for (int i = 0; i < kMaxFetches; ++i) {
    vec2 pair = pick(edgesAt(near - 0.25 * along), horizontal);
    travelled += covered(0.0, pair);
    if (!goesOn(pair)) break;
    near -= 2.0 * along;
  }
  return min(travelled, kMaxDistance);
}

float searchHigher(vec2 pixel, vec2 along, bool horizontal) {
  float travelled = 0.0;
  vec2 near = pixel + along;
  for (int i = 0; i < kMaxFetches; ++i) {
    vec2 pair = pick(edgesAt(near + 0.25 * along), horizontal);
    travelled += covered(1.0, pair);
    if (!goesOn(pair)) break;
    near += 2.0 * along;
  }
  return min(travelled, kMaxDistance);
}

// 3 for a crossing on this side, 1 on the other, 4 for both, 0 for none.
float endCode(vec2 pixel, vec2 across, bool horizontal) {
  float here = pick(edgesAt(pixel), horizontal).y;
  float there = pick(edgesAt(pixel - across), horizontal).y;
  return 3.0 * step(0.5, here) + step(0.5, there);
}

vec2 lineWeights(vec2 pixel, vec2 along, vec2 across, bool horizontal) {
  float lower = searchLower(pixel, along, horizontal);
  float higher = searchHigher(pixel, along, horizontal);
  float lowerCode = endCode(pixel - lower * along, across, horizontal);
  float higherCode = endCode(pixel + (higher + 1.0) * along, across, horizontal);
  vec2 texel = vec2(16.0 * lowerCode + lower, 16.0 * higherCode + higher);
  return texture2D(areaTex, (texel + 0.5) / vec2(160.0, 560.0)).rg;
}

void main() {
  vec2 pixel = gl_FragCoord.xy;
  vec4 edges = edgesAt(pixel);
  vec4 weights = vec4(0.0);
  if (edges.g > 0.5) weights.rg = lineWeights(pixel, vec2(1.0, 0.0), vec2(0.0, 1.0), true);
  if (edges.r > 0.5) weights.ba = lineWeights(pixel, vec2(0.0, 1.0), vec2(1.0, 0.0), false);
  gl_FragColor = weights;
}
