[[FX]]
// Designations, selections and stockpiles: flat marks on the ground in
// their vertex colours, alpha included, without light or fog.

[[VS]]
#version 120
uniform mat4 viewProjMat;
uniform float modelScale;
#ifdef DRAW_WITH_INSTANCING
attribute mat4 transform;
#else
uniform mat4 worldMat;
#endif
attribute vec3 vertPos;
attribute vec4 color;
varying vec4 colour;

void main() {
#ifdef DRAW_WITH_INSTANCING
  mat4 w = transform;
#else
  mat4 w = worldMat;
#endif
  float scale = modelScale == 0.0 ? 1.0 : modelScale;
  colour = color;
  gl_Position = viewProjMat * (w * vec4(vertPos * scale, 1.0));
}

[[FS]]
#version 120
varying vec4 colour;
void main() { gl_FragColor = colour; }
