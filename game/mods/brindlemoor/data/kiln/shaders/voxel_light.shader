[[FX]]
// The sun's share of a voxel's colour, added over the ambient pass: its
// ambient light everywhere, its direct light where its shadow maps do not
// hide it.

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
attribute vec3 normal;
attribute vec4 color;
varying vec3 wNormal;
varying vec4 wPos;
varying vec3 albedo;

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
  wNormal = normalize(mat3(w) * normal);
  albedo = color.rgb;
  wPos = w * vec4(vertPos * scale, 1.0);
  gl_Position = viewProjMat * wPos;
}

[[FS]]
#version 120
uniform vec4 lightDir;
uniform vec3 lightColor;
uniform vec3 lightAmbientColor;
uniform mat4 shadowMats[4];
uniform vec4 shadowSplitDists;
uniform mat4 camViewMat;
uniform sampler2DShadow shadowMap;
varying vec3 wNormal;
varying vec4 wPos;
varying vec3 albedo;

// The cascade by distance from the camera; a light without maps has
// identity matrices and the engine's default map, which lights everything.
float shadowTerm() {
  float d = -(camViewMat * wPos).z;
  vec4 c = shadowMats[3] * wPos;
  if (d < shadowSplitDists.x) c = shadowMats[0] * wPos;
  else if (d < shadowSplitDists.y) c = shadowMats[1] * wPos;
  else if (d < shadowSplitDists.z) c = shadowMats[2] * wPos;
  return shadow2D(shadowMap, vec3(c.xy, min(c.z, 1.0))).r;
}

void main() {
  float diffuse = max(dot(normalize(wNormal), -lightDir.xyz), 0.0);
  gl_FragColor = vec4(albedo * (lightAmbientColor + lightColor * diffuse * shadowTerm()), 1.0);
}
