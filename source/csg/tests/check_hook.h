#pragma once

#include <string>
#include <vector>

#include "core/assert.h"

namespace veldrin::csg::testing {

// Records failed checks and lets execution go on after them, as a
// debugger would.
class FailedChecks {
 public:
  FailedChecks() : hook_([this](const std::string& text) { texts.push_back(text); }) {}

  std::vector<std::string> texts;

 private:
  core::ScopedAssertionHook hook_;
};

}  // namespace veldrin::csg::testing
