/*
 * Derives two flags from the driver strings and numbers passed in, without any GL call. Depth
 * format and GL version give a first answer, which stands for vendors other than Intel. For Intel,
 * the version text is parsed and compared with a minimum, and this can change both flags.
 */
#include "kiln3d/driver_quality.h"

#include <GL/glext.h>

#include <cctype>
#include <cstring>

namespace Kiln3D {

namespace {

// Digits at `at`, moved past; false without any. Long runs saturate.
bool Digits(const char* text, size_t& at, uint64_t& value) {
  const size_t start = at;
  value = 0;
  while (std::isdigit(static_cast<unsigned char>(text[at]))) {
    // Below the cap, one more digit gives at most 9,999,999,999, which fits 64 bits; later digits
    // are consumed but not counted.
    if (value < 1'000'000'000) value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    ++at;
  }
  return at > start;
}

// The leftmost "N.N.N.N" in the text, as a regular-expression search for
// (\d+)\.(\d+)\.(\d+)\.(\d+) finds it.
bool FindFourNumbers(const char* text, uint64_t numbers[4]) {
  // In "4.3.0 - 10.18.14.4156" the starts within 4.3.0 fail at the space, and a later one yields
  // 10, 18, 14 and 4156.
  for (size_t start = 0; text[start] != '\0'; ++start) {
    size_t at = start;
    bool matched = true;
    for (int i = 0; i < 4 && matched; ++i) {
      if (i > 0) {
        if (text[at] != '.') {
          matched = false;
          break;
        }
        ++at;
      }
      matched = Digits(text, at, numbers[i]);
    }
    if (matched) return true;
  }
  return false;
}

}  // namespace

DriverQuality judgeDriver(const char* vendor, const char* versionText, int32_t glVersion,
                          GLenum depthFormat) {
  DriverQuality quality;
  quality.highQualityRendering = depthFormat == GL_DEPTH24_STENCIL8 && glVersion >= 30;
  if (!vendor) return quality;
  quality.limitedDriver = std::strstr(vendor, "Parallels") != nullptr;
  if (!std::strstr(vendor, "Intel")) return quality;

  uint64_t numbers[4] = {};
  const bool found = versionText && FindFourNumbers(versionText, numbers);
  if (found && numbers[0] < 10) quality.limitedDriver = true;
  if (glVersion < 41) {
    quality.highQualityRendering = false;
  } else if (found) {
    const uint64_t minimum[4] = {10, 18, 14, 4156};
    bool newer = false;
    for (int i = 0; i < 4; ++i) {
      if (numbers[i] == minimum[i]) continue;
      newer = numbers[i] > minimum[i];
      break;
    }
    quality.highQualityRendering = newer;
  }
  return quality;
}

}  // namespace Kiln3D
