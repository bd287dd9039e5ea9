/*
 * Runs the driver judgement over a table of vendor strings, version strings, GL versions and depth
 * formats, and checks the two verdicts for each row.
 */
#include "kiln3d/driver_quality.h"

#include <GL/glext.h>
#include <gtest/gtest.h>

namespace Kiln3D {
namespace {

struct DriverCase {
  const char* vendor;
  const char* version;
  int32_t glVersion;
  GLenum depth;
  bool highQuality;
  bool limited;
};

TEST(DriverQuality, FollowsVendorVersionAndDepthFormat) {
  const GLenum d24s8 = GL_DEPTH24_STENCIL8, d24 = GL_DEPTH_COMPONENT24;
  const DriverCase cases[] = {
      {"Mesa/X.org", "4.5 (Compatibility Profile) Mesa 22.3.6", 45, d24s8, true, false},
      {"Mesa/X.org", "2.1 Mesa 22.3.6", 21, d24, false, false},
      {"Mesa/X.org", "3.0 Mesa", 30, d24, false, false},
      {"Intel", "4.3.0 - Build 10.18.14.4156", 43, d24s8, false, false},
      {"Intel", "4.3.0 - Build 10.18.14.4157", 43, d24s8, true, false},
      {"Intel", "4.3.0 - Build 10.18.15.1", 43, d24s8, true, false},
      {"Intel", "4.3.0 - Build 11.0.0.0", 43, d24s8, true, false},
      {"Intel", "4.3.0 - Build 9.17.10.2000", 43, d24s8, false, true},
      {"Intel", "4.0.0 - Build 20.19.15.4531", 40, d24s8, false, false},
      {"Intel", "4.5.0 - Build 3.3", 45, d24s8, true, false},  // no four numbers
      {"Intel", "4.5.0 Build 1.2.3", 45, d24s8, true, false},
      {"Intel Open Source", "4.1 x 10.18.14.4156.5", 41, d24s8, false, false},
      {"Parallels and ATI", "4.5", 45, d24s8, true, true},
      {nullptr, nullptr, 45, d24s8, true, false},
  };
  for (const DriverCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << (c.vendor ? c.vendor : "null") << " / " << (c.version ? c.version : "null"));
    const DriverQuality quality = judgeDriver(c.vendor, c.version, c.glVersion, c.depth);
    EXPECT_EQ(quality.highQualityRendering, c.highQuality);
    EXPECT_EQ(quality.limitedDriver, c.limited);
  }
}

}  // namespace
}  // namespace Kiln3D
