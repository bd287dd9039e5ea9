[[FX]]
// Text nodes in the world: the font texture's alpha in the vertex colour.
sampler2D fontMap = sampler_state { Filter = Bilinear; Address = Clamp; };

[[VS]]
#version 120
uniform mat4 viewProjMat;
uniform mat4 worldMat;
attribute vec3 vertPos;
attribute vec2 texCoords0;
attribute vec4 color;
varying vec2 uv;
varying vec4 colour;

void main() {
  uv = texCoords0;
  colour = color;
  gl_Position = viewProjMat * worldMat * vec4(vertPos, 1.0);
}

[[FS]]
#version 120
uniform sampler2D fontMap;
varying vec2 uv;
varying vec4 colour;
void main() { gl_FragColor = vec4(colour.rgb, colour.a * texture2D(fontMap, uv).a); }
