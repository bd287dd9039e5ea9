#pragma once

#include <string>

#include "core/assert.h"

// A check whose text names a fixed place: the place is a row of its
// subsystem's assert_sites.def, used by name, so no line number sits in the
// logic. The text is what ASSERT_AT prints: the expression as written, then
// the row's source name and line.
#define ASSERT_SITE(expression, site) \
  ((expression) ? (void)0 : ::veldrin::core::FailAssertion(#expression, site))

namespace veldrin::core {

// A source name without extension ("source/csg/region") and a line.
struct AssertSite {
  const char* file;
  int line;
};

// For checks whose text is not the C++ expression that tests it.
inline void FailAssertion(const char* expression, const AssertSite& site) {
  FailAssertion(expression, site.file, site.line);
}

// "file:line", for the texts other than assertions that name a fixed place
// ("not yet implemented: " + FormatSite(site)).
inline std::string FormatSite(const AssertSite& site) {
  return std::string(site.file) + ":" + std::to_string(site.line);
}

}  // namespace veldrin::core
