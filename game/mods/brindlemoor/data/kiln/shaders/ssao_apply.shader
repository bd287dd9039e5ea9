[[FX]]
// Darkens the scene by the collected occlusion.
sampler2D ssaoBuf = sampler_state { Filter = Bilinear; Address = Clamp; };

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
uniform sampler2D ssaoBuf;
varying vec2 uv;
void main() { gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0 - texture2D(ssaoBuf, uv).r); }
