[[FX]]
// Screen-space quads: a texture tinted by the overlay colour.
sampler2D albedoMap = sampler_state { Filter = Bilinear; Address = Clamp; };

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
uniform sampler2D albedoMap;
uniform vec4 olayColor;
varying vec2 uv;
void main() { gl_FragColor = texture2D(albedoMap, uv) * olayColor; }
