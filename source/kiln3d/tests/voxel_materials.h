#pragma once

#include "kiln3d/resource.h"

namespace Kiln3D::testing {

// Materials of the voxel pixel tests and benchmarks, over the states a
// FrameScene loads. Loaded on the first call for an engine.
//
// "m/voxel.json": vertex colours times the ambient term (AMBIENT) plus a
// Lambert term of the light (SUN_FORWARD, OMNI_FORWARD; no shadows),
// skinned by the model's bones when drawn singly.
Resource& VoxelMaterial();
// "m/instance.json": instance colours, unlit (AMBIENT).
Resource& InstanceMaterial();

}  // namespace Kiln3D::testing
