/*
 * Builds the two test materials from text held in the program, with no asset files for them.
 * ShaderText joins a vertex and a fragment part into one shader resource text, Load registers and
 * fills a resource under its name, and the public functions load their shaders before the material
 * JSON that refers to them by name. The state resources named in the JSON are not loaded here, so
 * they have to come from elsewhere. Repeated calls find the same named resources again and return
 * the loaded material.
 */
#include "kiln3d/tests/voxel_materials.h"

#include <string>

#include "kiln3d/material_resource.h"
#include "kiln3d/modules.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/shader_resource.h"

namespace Kiln3D::testing {

namespace {

// Skinned by the model's bones when drawn singly.
const char* const kVoxelVertex = R"(#version 120
uniform mat4 viewProjMat;
uniform float modelScale;
#ifdef DRAW_WITH_INSTANCING
attribute mat4 transform;
#else
uniform mat4 worldMat;
#endif
#ifdef DRAW_SKINNED
uniform mat4 bones[4];
#endif
attribute vec3 vertPos;
attribute float boneIndex;
attribute vec3 normal;
attribute vec4 color;
varying vec3 wNormal;
varying vec3 wPos;
varying vec4 vColor;
void main() {
#ifdef DRAW_WITH_INSTANCING
  mat4 w = transform;
#else
  mat4 w = worldMat;
#endif
#ifdef DRAW_SKINNED
  w = w * bones[int(boneIndex)];
#endif
  wNormal = mat3(w) * normal;
  vColor = color;
  vec4 p = w * vec4(vertPos * modelScale, 1.0);
  wPos = p.xyz;
  gl_Position = viewProjMat * p;
}
)";

// Positions only: a matrix and colour per instance, from the instance
// buffers or the batch arrays.
const char* const kInstanceVertex = R"(#version 120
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
varying vec4 vColor;
void main() {
#ifdef DRAW_WITH_INSTANCING
  mat4 w = particleWorldMatrix;
  vColor = cubeColor;
#else
  int i = int(parIdx + 0.5);
  mat4 w = cubeBatchTransformArray[i];
  vColor = cubeBatchColorArray[i];
#endif
  gl_Position = viewProjMat * (w * vec4(vertPos, 1.0));
}
)";

// Registers the name, looks the resource up again by type and name, and parses the text only if it
// is not loaded yet. A second call under the same name therefore keeps the first text, even if a
// different one is passed.
template <typename T>
Resource& Load(int32_t type, const std::string& name, const std::string& text) {
  ResourceManager& resources = Modules::resMan();
  resources.addResource(type, name, ResourceFlags::SkipLoader, true);
  Resource* resource = resources.findResource(type, name);
  if (!resource->isLoaded()) resource->load(text.data(), static_cast<int32_t>(text.size()));
  return *resource;
}

// The vertex text brings its own #version line while the fragment gets one here, so fragment
// strings must not contain another. Since #version has to come before other code in GLSL, a
// #define put at the front of the fragment still lands in a legal place.
std::string ShaderText(const char* vertex, const std::string& fragment) {
  return std::string("[[FX]]\n[[VS]]\n") + vertex + "[[FS]]\n#version 120\n" + fragment;
}

// The light term of a sun, or of an omni light within its radius.
const char* const kLitFragment = R"(varying vec3 wNormal;
varying vec3 wPos;
varying vec4 vColor;
uniform vec4 lightPos;
uniform vec4 lightRadii;
uniform vec4 lightDir;
uniform vec3 lightColor;
void main() {
  vec3 n = normalize(wNormal);
#ifdef OMNI
  vec3 d = lightPos.xyz - wPos;
  float l = length(d) < lightRadii.y ? max(dot(n, normalize(d)), 0.0) : 0.0;
#else
  float l = max(dot(n, -lightDir.xyz), 0.0);
#endif
  gl_FragColor = vec4(vColor.rgb * lightColor * l, 1.0);
}
)";

}  // namespace

Resource& VoxelMaterial() {
  using SR = ShaderResource;
  // The ambient pass outputs a fifth of the vertex colour: a red of 0.5 gives 0.1.
  Load<SR>(SR::kType, "s/voxel_ambient.shader",
           ShaderText(kVoxelVertex,
                      "varying vec3 wNormal;\nvarying vec3 wPos;\nvarying vec4 vColor;\n"
                      "void main() { gl_FragColor = vec4(vColor.rgb * 0.2, 1.0); }\n"));
  Load<SR>(SR::kType, "s/voxel_sun.shader", ShaderText(kVoxelVertex, kLitFragment));
  // Defining OMNI selects the branch that uses the distance to lightPos. Without it, the same
  // fragment text is the sun shader.
  Load<SR>(SR::kType, "s/voxel_omni.shader",
           ShaderText(kVoxelVertex, std::string("#define OMNI\n") + kLitFragment));
  return Load<MaterialResource>(MaterialResource::kType, "m/voxel.json", R"({"shaders": {
    "AMBIENT": {"shader": "s/voxel_ambient.shader", "state": "s/opaque.state"},
    "SUN_FORWARD": {"shader": "s/voxel_sun.shader", "state": "s/add.state"},
    "OMNI_FORWARD": {"shader": "s/voxel_omni.shader", "state": "s/add.state"}}})");
}

Resource& InstanceMaterial() {
  using SR = ShaderResource;
  Load<SR>(SR::kType, "s/instance.shader",
           ShaderText(kInstanceVertex,
                      "varying vec4 vColor;\n"
                      "void main() { gl_FragColor = vec4(vColor.rgb, 1.0); }\n"));
  return Load<MaterialResource>(MaterialResource::kType, "m/instance.json", R"({"shaders": {
    "AMBIENT": {"shader": "s/instance.shader", "state": "s/opaque.state"}}})");
}

}  // namespace Kiln3D::testing
