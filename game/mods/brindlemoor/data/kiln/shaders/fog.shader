[[FX]]
// Explored boxes drawn white into the fog of war target.

[[VS]]
#version 120
uniform mat4 viewProjMat;
#ifdef DRAW_WITH_INSTANCING
attribute mat4 transform;
#else
uniform mat4 worldMat;
#endif
attribute vec3 vertPos;

void main() {
#ifdef DRAW_WITH_INSTANCING
  mat4 w = transform;
#else
  mat4 w = worldMat;
#endif
  gl_Position = viewProjMat * (w * vec4(vertPos, 1.0));
}

[[FS]]
#version 120
void main() { gl_FragColor = vec4(1.0); }
