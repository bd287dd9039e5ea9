[[FX]]
// The scene target copied to the screen.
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
varying vec2 uv;
void main() { gl_FragColor = texture2D(sceneBuf, uv); }
