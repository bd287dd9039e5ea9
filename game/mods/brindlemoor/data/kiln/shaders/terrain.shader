[[FX]]
// Terrain: like voxels, with the building grid drawn on top faces while
// "gridActive" is set.
sampler2D fowTex = sampler_state { Filter = Bilinear; Address = Clamp; };
float4 ambient_color = {0.5, 0.5, 0.5, 1.0};

[[VS]]
#version 120
uniform mat4 viewProjMat;
uniform mat4 worldMat;
attribute vec3 vertPos;
attribute vec3 normal;
attribute vec4 color;
varying vec3 wNormal;
varying vec4 wPos;
varying vec3 albedo;

void main() {
  wPos = worldMat * vec4(vertPos, 1.0);
  wNormal = normalize(mat3(worldMat) * normal);
  albedo = color.rgb;
  gl_Position = viewProjMat * wPos;
}

[[FS]]
#version 120
uniform sampler2D fowTex;
uniform mat4 fowViewMat;
uniform float gridActive;
uniform vec4 ambient_color;
varying vec3 wNormal;
varying vec4 wPos;
varying vec3 albedo;

void main() {
  float explored = texture2D(fowTex, (fowViewMat * wPos).xy).r;
  vec3 lit = albedo * ambient_color.rgb * (0.75 + 0.25 * wNormal.y);
  if (gridActive > 0.5 && wNormal.y > 0.9) {
    vec2 cell = abs(fract(wPos.xz) - 0.5);
    if (max(cell.x, cell.y) > 0.47) lit *= 0.7;
  }
  gl_FragColor = vec4(lit * mix(0.35, 1.0, explored), 1.0);
}
