#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "csg/forward.h"

// The engine's own flat-API extensions; the conventions of k3d_api.h hold.

namespace veldrin::json {
class Node;
}  // namespace veldrin::json

namespace veldrin::protocol {
class shapelist;
}  // namespace veldrin::protocol

namespace Kiln3D {
class DebugShapesNode;
}  // namespace Kiln3D

// Debug shapes: every call but the first needs a debug shapes node and
// answers false for anything else.
int32_t k3dVeldrinAddDebugShapes(int32_t parent, const char* name);
// The engine's own form: the handle and the node, {0, null} when nothing was
// made; a bad parent is neither reported nor logged.
std::pair<int32_t, Kiln3D::DebugShapesNode*> k3dVeldrinAddDebugShapes(int32_t parent,
                                                                      const std::string& name);
bool k3dVeldrinAddDebugBox(int32_t node, const veldrin::csg::Cube3& box,
                           const veldrin::csg::Color4& colour);
bool k3dVeldrinAddDebugBox(int32_t node, const veldrin::csg::Point3& p0,
                           const veldrin::csg::Point3& p1, const veldrin::csg::Color4& colour);
// The outline form takes two points as the line form does, hence its own
// name; it reports as k3dVeldrinAddDebugBox.
bool k3dVeldrinAddDebugRect(int32_t node, const veldrin::csg::Point3& p0,
                            const veldrin::csg::Point3& p1, const veldrin::csg::Color4& colour);
bool k3dVeldrinAddDebugRegion(int32_t node, const veldrin::csg::Region<double, 3>& region,
                              const veldrin::csg::Point3& offset,
                              const veldrin::csg::Color4& colour);
bool k3dVeldrinDecodeDebugShapes(int32_t node, const veldrin::protocol::shapelist& shapes);
bool k3dVeldrinClearDebugShape(int32_t node);
bool k3dVeldrinCommitDebugShape(int32_t node);

// Animated lights: the node and its child light "ln"; the advance walks
// every scene once a frame and removes the lights that finished.
int32_t k3dVeldrinAddAnimatedLight(int32_t parent, const char* name, int32_t animatedLightRes);
void k3dVeldrinAdvanceAnimatedLightTime(float dt);

// Cubemitters: instance nodes of cube particles. The advance walks one
// scene once a frame, paces each node by its distance to the camera and
// removes the nodes that finished.
int32_t k3dVeldrinAddCubemitterNode(int32_t parent, const char* name, int32_t cubemitterRes);
void k3dAdvanceCubemitterTime(float dt, int sceneId, int32_t cameraNode);
// Throws json::InvalidJson for a value of the wrong kind.
void k3dSetCubemitterParam(int32_t node, const veldrin::json::Node& params);
void k3dStopCubemitter(int32_t node);

// The box between the two corners changed: the lights of the scene whose
// bounds meet it redraw their shadows.
void k3dMarkLightsDirty(int sceneId, float x1, float y1, float z1, float x2, float y2, float z2);
