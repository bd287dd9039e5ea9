#include "csg/region_details.h"

#include <cstdio>
#include <ostream>

namespace veldrin::csg {

std::ostream& operator<<(std::ostream& out, const RegionDetails& details) {
  // The C runtime's pointer form, whatever the stream's flags.
  char address[32];
  std::snprintf(address, sizeof address, "%p", details.address);
  out << " [region:" << address;
  if (details.showChurn) out << " churn:" << details.churn;
  return out << " ~size:" << details.size << "]";
}

}  // namespace veldrin::csg
