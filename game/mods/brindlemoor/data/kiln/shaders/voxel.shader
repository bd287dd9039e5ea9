[[FX]]
// Voxel models: vertex colours under a fixed sky light, dimmed where the
// fog of war hides the ground.
sampler2D fowTex = sampler_state { Filter = Bilinear; Address = Clamp; };
float4 ambient_color = {0.45, 0.45, 0.5, 1.0};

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
  wPos = w * vec4(vertPos * scale, 1.0);
  wNormal = normalize(mat3(w) * normal);
  // Brush tags carry no alpha: only the colour channels count.
  albedo = color.rgb;
  gl_Position = viewProjMat * wPos;
}

[[FS]]
#version 120
uniform sampler2D fowTex;
uniform mat4 fowViewMat;
uniform vec4 ambient_color;
varying vec3 wNormal;
varying vec4 wPos;
varying vec3 albedo;

void main() {
  vec4 fow = fowViewMat * wPos;
  float explored = texture2D(fowTex, fow.xy).r;
  float sky = 0.75 + 0.25 * wNormal.y;
  vec3 lit = albedo * ambient_color.rgb * sky;
  gl_FragColor = vec4(lit * mix(0.35, 1.0, explored), 1.0);
}
