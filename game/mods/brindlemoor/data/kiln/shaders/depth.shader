[[FX]]
// Shadow maps: depth only.

[[VS]]
#version 120
uniform mat4 viewProjMat;
uniform float modelScale;
#ifdef DRAW_WITH_INSTANCING
attribute mat4 transform;
#else
uniform mat4 worldMat;
#endif
#ifdef DRAW_SKINNED
uniform mat4 bones[48];
#endif
attribute vec3 vertPos;
attribute float boneIndex;

void main() {
#ifdef DRAW_WITH_INSTANCING
  mat4 w = transform;
#else
  mat4 w = worldMat;
#endif
#ifdef DRAW_SKINNED
  w = w * bones[int(boneIndex)];
#endif
  float scale = modelScale == 0.0 ? 1.0 : modelScale;
  gl_Position = viewProjMat * (w * vec4(vertPos * scale, 1.0));
}

[[FS]]
#version 120
void main() { gl_FragColor = vec4(1.0); }
