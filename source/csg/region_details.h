#pragma once

#include <cstddef>
#include <iosfwd>

namespace veldrin::csg {

// The text every region log line begins with:
// " [region:<address> churn:<churn> ~size:<count>]", or without the churn
// field for the lines on "csg.region".
struct RegionDetails {
  const void* address;
  int churn;
  std::size_t size;
  bool showChurn;
};

std::ostream& operator<<(std::ostream& out, const RegionDetails& details);

}  // namespace veldrin::csg
