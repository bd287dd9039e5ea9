[[FX]]
// The sky sphere: a gradient from the top colour to the bottom one along v.
float4 skycolor_start = {0.35, 0.55, 0.85, 1.0};
float4 skycolor_end = {0.8, 0.85, 0.9, 1.0};

[[VS]]
#version 120
uniform mat4 viewProjMat;
uniform mat4 worldMat;
attribute vec3 vertPos;
attribute vec2 texCoords0;
varying float height;

void main() {
  height = texCoords0.y;
  gl_Position = viewProjMat * worldMat * vec4(vertPos, 1.0);
}

[[FS]]
#version 120
uniform vec4 skycolor_start;
uniform vec4 skycolor_end;
varying float height;
void main() { gl_FragColor = vec4(mix(skycolor_start.rgb, skycolor_end.rgb, height), 1.0); }
