#pragma once

#include "core/assert.h"

namespace Kiln3D {

// The source names the engine's check texts carry (they mix case as the
// engine's older tree did).
inline constexpr const char* kModulesFile = "source/kiln3d/Source/Kiln3DEngine/egModules";
inline constexpr const char* kResourceFile = "source/kiln3d/Source/Kiln3DEngine/egResource";
inline constexpr const char* kRendererBaseFile = "source/kiln3d/source/kiln3dengine/egRendererBase";
inline constexpr const char* kRendererFile = "source/kiln3d/Source/Kiln3DEngine/egRenderer";
inline constexpr const char* kSceneFile = "source/kiln3d/Source/Kiln3DEngine/egScene";

}  // namespace Kiln3D

// A check whose text names one of the files above.
#define KILN3D_ASSERT(expression, file) ASSERT_AT(expression, file, __LINE__)

// The same with the engine's own text for a check written otherwise here.
#define KILN3D_ASSERT_TEXT(expression, text, file) \
  ((expression) ? (void)0 : ::veldrin::core::FailAssertion(text, file, __LINE__))
