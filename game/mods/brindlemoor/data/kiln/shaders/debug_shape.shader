[[FX]]
// Debug lines and triangles in their own colours.

[[VS]]
#version 120
uniform mat4 viewProjMat;
uniform mat4 worldMat;
attribute vec3 vertPos;
attribute vec4 color;
varying vec4 colour;

void main() {
  colour = color;
  gl_Position = viewProjMat * worldMat * vec4(vertPos, 1.0);
}

[[FS]]
#version 120
varying vec4 colour;
void main() { gl_FragColor = colour; }
