[[FX]]
// Edge smoothing: a pixel that differs from its neighbours is blended
// towards them.
sampler2D sceneBuf = sampler_state { Filter = Bilinear; Address = Clamp; };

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
uniform vec2 frameBufSize;
varying vec2 uv;

void main() {
  vec2 texel = 1.0 / frameBufSize;
  vec4 c = texture2D(sceneBuf, uv);
  vec4 n = texture2D(sceneBuf, uv + vec2(0.0, texel.y)) + texture2D(sceneBuf, uv - vec2(0.0, texel.y)) +
           texture2D(sceneBuf, uv + vec2(texel.x, 0.0)) + texture2D(sceneBuf, uv - vec2(texel.x, 0.0));
  float edge = length(n.rgb * 0.25 - c.rgb);
  gl_FragColor = mix(c, n * 0.25, clamp(edge * 4.0, 0.0, 0.5));
}
