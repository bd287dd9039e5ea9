/*
 * Declares the free functions that build, query and change a scene through int32_t node handles.
 * The k3dAdd...Node functions return the handle that the queries and changes take first, and a
 * returned handle can serve as the parent of the next node. Scenes go by a separate int id:
 * k3dGetSceneRootNode leads from the id to a node, and k3dGetNodeSceneId leads back. Searches and
 * ray casts take two steps, a call that starts from a node and then an indexed read that takes the
 * scene id.
 */
#pragma once

#include <cstdint>

// The flat API's scene-node functions; the conventions of k3d_api.h hold.

namespace Kiln3D {
// A forward declaration is enough because only a pointer is passed; a caller that makes a Frustum
// must include kiln3d/frustum.h itself.
class Frustum;
}  // namespace Kiln3D

// Node creation: the parent first, the new handle or 0.
int32_t k3dAddGroupNode(int32_t parent, const char* name);
int32_t k3dAddModelNode(int32_t parent, const char* name, int32_t geometryRes);
int32_t k3dAddMeshNode(int32_t parent, const char* name, int32_t materialRes, int batchStart,
                       int batchCount, int vertRStart, int vertREnd);
int32_t k3dAddJointNode(int32_t parent, const char* name, int jointIndex);
// Choose directional here for good: LightNode holds it as a const field, and its DirectionalI
// parameter can be read but has no setter case.
int32_t k3dAddLightNode(int32_t parent, const char* name, const char* lightingContext,
                        const char* shadowContext, int directional);
int32_t k3dAddCameraNode(int32_t parent, const char* name);
int32_t k3dAddEmitterNode(int32_t parent, const char* name, int32_t materialRes,
                          int32_t particleEffectRes, int maxCount, int respawnCount);
int32_t k3dAddVoxelModelNode(int32_t parent, const char* name);
// noInstancing: the mesh draws on its own, never instanced with the meshes of
// its geometry and material.
int32_t k3dAddVoxelMeshNode(int32_t parent, const char* name, int32_t materialRes,
                            int32_t voxelGeometryRes, bool noInstancing);
int32_t k3dAddInstanceNode(int32_t parent, const char* name, int32_t materialRes,
                           int32_t instanceGeometryRes, int instanceCount);
int32_t k3dAddProjectorNode(int32_t parent, const char* name, int32_t materialRes);
int32_t k3dAddHudWorldspaceRectNode(int32_t parent, const char* name, float width, float height,
                                    float xOffset, float yOffset, float r, float g, float b,
                                    float a, int32_t materialRes);
int32_t k3dAddHudScreenspaceRectNode(int32_t parent, const char* name, int width, int height,
                                     int xOffset, int yOffset, float r, float g, float b, float a,
                                     int32_t materialRes);
// A text longer than 16,384 characters is cut to that length.
int32_t k3dAddHudTextNode(int32_t parent, const char* name, const char* text);
int32_t k3dAddVoxelJointNode(int32_t parent, const char* name, int jointIndex);
int32_t k3dAddNodes(int32_t parent, int32_t sceneGraphRes);

// Node queries and changes.
void k3dRemoveNode(int32_t node);
bool k3dSetNodeParent(int32_t node, int32_t parent);
int32_t k3dGetNodeParent(int32_t node);
int32_t k3dGetNodeChild(int32_t node, int index);
int k3dGetNodeType(int32_t node);
int k3dGetNodeFlags(int32_t node);
void k3dSetNodeFlags(int32_t node, int flags, bool recursive);
void k3dSetToggleNodeFlags(int32_t node, int flags, bool on, bool recursive);
bool k3dCheckNodeTransFlag(int32_t node, bool reset);
// The meaning of param depends on the node's type. Lights take the LightNodeParams ids, whose
// ending (I, F, F3, Str) tells which of these accessors handles them.
int k3dGetNodeParamI(int32_t node, int param);
// On a light, a ShadowMapCountI outside 0 to 4 sets an error and changes nothing. An accepted
// count, like a new ShadowMapQualityI, also recreates the shadow buffer.
void k3dSetNodeParamI(int32_t node, int param, int value);
// compIdx picks one component of a vector parameter, such as 0 to 2 for a light's ColorF3; the
// light's scalar parameters ignore it.
float k3dGetNodeParamF(int32_t node, int param, int compIdx);
void k3dSetNodeParamF(int32_t node, int param, int compIdx, float value);
const char* k3dGetNodeParamStr(int32_t node, int param);
// Giving a light a different ShadowContextStr marks its six cube faces for redrawing; setting the
// same text again does not.
void k3dSetNodeParamStr(int32_t node, int param, const char* value);
void* k3dMapNodeParamV(int32_t node, int param);
void k3dUnmapNodeParamV(int32_t node, int param, int mappedLength);
void k3dGetNodeTransform(int32_t node, float* tx, float* ty, float* tz, float* rx, float* ry,
                         float* rz, float* sx, float* sy, float* sz);
void k3dGetNodeTransformFast(int32_t node, float* tx, float* ty, float* tz, float* rx, float* ry,
                             float* rz, float* sx, float* sy, float* sz);
void k3dGetNodeAbsTransform(int32_t node, float* tx, float* ty, float* tz, float* rx, float* ry,
                            float* rz, float* sx, float* sy, float* sz);
bool k3dSetNodeTransform(int32_t node, float tx, float ty, float tz, float rx, float ry, float rz,
                         float sx, float sy, float sz);
bool k3dSetNodeTransMat(int32_t node, const float* mat);
// Hands back const pointers through relMat and absMat, so the caller passes the addresses of two
// pointers and not two arrays to fill.
void k3dGetNodeTransMats(int32_t node, const float** relMat, const float** absMat);
void k3dGetNodeAABB(int32_t node, float* minX, float* minY, float* minZ, float* maxX, float* maxY,
                    float* maxZ);
void k3dSetNodeAABB(int32_t node, float x1, float y1, float z1, float x2, float y2, float z2);
int k3dFindNodes(int32_t startNode, const char* name, int type);
// Takes the scene id and not the start node's handle; k3dGetNodeSceneId gives the id for that
// node.
int32_t k3dGetNodeFindResult(int sceneId, int index);
int k3dCastRay(int32_t node, float ox, float oy, float oz, float dx, float dy, float dz,
               int maxResults, int flags);
// Reads one hit of a k3dCastRay by scene id and index, and passes the node, distance, intersection
// and normal out through pointers.
bool k3dGetCastRayResult(int sceneId, int index, int32_t* node, float* distance,
                         float* intersection, float* normal);
int k3dCheckNodeVisibility(int32_t node, int32_t camera, bool checkOcclusion);
void k3dWorldToScreenPos(int32_t camera, float x, float y, float z, float* sx, float* sy, float* sz,
                         float* sw);
int k3dAddScene(const char* name, int param);
int32_t k3dGetSceneRootNode(int sceneId);
int k3dGetNodeSceneId(int32_t node);

// Cameras, models and emitters.
void k3dSetupCameraView(int32_t camera, float fov, float aspect, float nearDist, float farDist);
// The caller supplies the matrix storage here, unlike with k3dGetNodeTransMats.
void k3dGetCameraProjMat(int32_t camera, float* projMat);
void k3dGetCameraFrustum(int32_t camera, Kiln3D::Frustum* frustum);
void k3dSetupModelAnimStage(int32_t model, int stage, int32_t animationRes, int layer,
                            const char* startNode, bool additive);
// The stage number ties this call to the k3dSetupModelAnimStage call that gave the stage its
// animation.
void k3dSetModelAnimParams(int32_t model, int stage, float time, float weight);
bool k3dSetModelMorpher(int32_t model, const char* target, float weight);
// Particle emitters; no factory makes them through the API yet.
void k3dAdvanceEmitterTime(int32_t emitter, float timeDelta);
bool k3dHasEmitterFinished(int32_t emitter);
