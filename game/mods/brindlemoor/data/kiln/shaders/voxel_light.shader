[[FX]]
// The sun's share of a voxel's colour, added over the ambient pass.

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
  gl_Position = viewProjMat * (w * vec4(vertPos * scale, 1.0));
}

[[FS]]
#version 120
uniform vec4 lightDir;
uniform vec3 lightColor;
varying vec3 wNormal;
varying vec3 albedo;

void main() {
  float diffuse = max(dot(normalize(wNormal), -lightDir.xyz), 0.0);
  gl_FragColor = vec4(albedo * lightColor * diffuse, 1.0);
}
