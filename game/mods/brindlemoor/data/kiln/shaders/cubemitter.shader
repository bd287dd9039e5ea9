[[FX]]
// Cubemitter particles: unlit cubes in their particle's colour, one matrix
// and colour per cube from the instance buffers, or from the batch arrays
// where the device draws no instances.

[[VS]]
#version 120
uniform mat4 viewProjMat;
attribute vec3 vertPos;
#ifdef DRAW_WITH_INSTANCING
attribute mat4 particleWorldMatrix;
attribute vec4 cubeColor;
#else
attribute float parIdx;
uniform mat4 cubeBatchTransformArray[32];
uniform vec4 cubeBatchColorArray[32];
#endif
varying vec4 colour;

void main() {
#ifdef DRAW_WITH_INSTANCING
  mat4 w = particleWorldMatrix;
  colour = cubeColor;
#else
  int i = int(parIdx + 0.5);
  mat4 w = cubeBatchTransformArray[i];
  colour = cubeBatchColorArray[i];
#endif
  gl_Position = viewProjMat * (w * vec4(vertPos, 1.0));
}

[[FS]]
#version 120
varying vec4 colour;
void main() { gl_FragColor = colour; }
