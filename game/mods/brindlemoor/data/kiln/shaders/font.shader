[[FX]]
// Text overlays: the font texture's alpha in the overlay colour.
sampler2D fontMap = sampler_state { Filter = None; Address = Clamp; };

[[VS]]
#version 120
uniform mat4 projMat;
attribute vec2 vertPos;
attribute vec2 texCoords0;
varying vec2 uv;

void main() {
  uv = texCoords0;
  gl_Position = projMat * vec4(vertPos, 0.0, 1.0);
}

[[FS]]
#version 120
uniform sampler2D fontMap;
uniform vec4 olayColor;
varying vec2 uv;
void main() { gl_FragColor = vec4(olayColor.rgb, olayColor.a * texture2D(fontMap, uv).a); }
