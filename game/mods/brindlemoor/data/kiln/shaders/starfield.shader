[[FX]]
// Stars: round dots whose size comes in texture set 0 and whose dimming
// in set 1, all faded together by "brightness".
float4 brightness = {0.0, 0.0, 0.0, 0.0};

[[VS]]
#version 120
uniform mat4 viewProjMat;
uniform mat4 worldMat;
attribute vec3 vertPos;
attribute vec2 texCoords0;
attribute vec2 texCoords1;
varying float shade;

void main() {
  shade = texCoords1.x;
  gl_Position = viewProjMat * worldMat * vec4(vertPos, 1.0);
  gl_PointSize = texCoords0.x;
}

[[FS]]
#version 120
uniform vec4 brightness;
varying float shade;
void main() { gl_FragColor = vec4(vec3(shade), 1.0) * brightness; }
