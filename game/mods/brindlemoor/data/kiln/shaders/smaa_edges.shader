[[FX]]
// Morphological anti-aliasing, first pass: the edges of the scene's luma.
// Red marks a pixel's left edge, green its lower edge. An edge much weaker
// than its neighbours is dropped, so that only the dominant one of a
// gradient counts.
sampler2D sceneBuf = sampler_state { Filter = None; Address = Clamp; };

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
uniform sampler2D sceneBuf;
uniform vec4 frameBufSize;  // width, height and their inverses
varying vec2 uv;

const float kThreshold = 0.1;
const float kContrastAdaptation = 2.0;

float luma(vec2 offset) {
  vec3 colour = texture2D(sceneBuf, uv + offset * frameBufSize.zw).rgb;
  return dot(colour, vec3(0.2126, 0.7152, 0.0722));
}

void main() {
  float here = luma(vec2(0.0));
  float left = luma(vec2(-1.0, 0.0));
  float below = luma(vec2(0.0, -1.0));
  vec2 delta = abs(here - vec2(left, below));
  vec2 edges = step(kThreshold, delta);
  if (dot(edges, vec2(1.0)) == 0.0) {
    gl_FragColor = vec4(0.0);
    return;
  }
  float right = abs(here - luma(vec2(1.0, 0.0)));
  float above = abs(here - luma(vec2(0.0, 1.0)));
  float leftLeft = abs(left - luma(vec2(-2.0, 0.0)));
  float belowBelow = abs(below - luma(vec2(0.0, -2.0)));
  float strongest = max(max(max(delta.x, delta.y), max(right, above)), max(leftLeft, belowBelow));
  edges *= step(strongest, kContrastAdaptation * delta);
  gl_FragColor = vec4(edges, 0.0, 1.0);
}
