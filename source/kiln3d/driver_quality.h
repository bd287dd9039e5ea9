#pragma once

#include <cstdint>

#include <GL/gl.h>

namespace Kiln3D {

struct DriverQuality {
  bool highQualityRendering = false;
  bool limitedDriver = false;
};

// What the renderer's capability query concludes from the driver alone: a
// pure function so that Intel driver versions, which no test machine can
// fake in GL_VERSION, are tested as a table.
DriverQuality judgeDriver(const char* vendor, const char* versionText, int32_t glVersion,
                          GLenum depthFormat);

}  // namespace Kiln3D
