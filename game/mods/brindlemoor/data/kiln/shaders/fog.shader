[[FX]]
// Explored boxes drawn white into the fog of war target.

[[VS]]
#version 120
uniform mat4 viewProjMat;
attribute vec3 vertPos;
// The instance node's streams: one matrix per instance with hardware
// instancing, else batches of copies that index the batch's uniforms.
#ifdef DRAW_WITH_INSTANCING
attribute mat4 particleWorldMatrix;
#else
attribute float parIdx;
uniform mat4 cubeBatchTransformArray[32];
#endif

void main() {
#ifdef DRAW_WITH_INSTANCING
  mat4 w = particleWorldMatrix;
#else
  mat4 w = cubeBatchTransformArray[int(parIdx + 0.5)];
#endif
  gl_Position = viewProjMat * (w * vec4(vertPos, 1.0));
}

[[FS]]
#version 120
void main() { gl_FragColor = vec4(1.0); }
