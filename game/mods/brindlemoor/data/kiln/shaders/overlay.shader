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
  // Overlay quads put v = 1 at the top of the screen; our textures keep
  // their first row at v = 0.
  uv = vec2(texCoords0.x, 1.0 - texCoords0.y);
  gl_Position = projMat * vec4(vertPos, 0.0, 1.0);
}

[[FS]]
#version 120
uniform sampler2D albedoMap;
uniform vec4 olayColor;
varying vec2 uv;
void main() { gl_FragColor = texture2D(albedoMap, uv) * olayColor; }
