#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "core/assert.h"

namespace veldrin::testing {

// A failed check, thrown in place of the crash under FailedChecks::Then::Throw.
struct FailedCheck : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Catches every failed check (ASSERT and the other checks that go through
// the assertion handler) for its lifetime and keeps their texts in order.
// GoOn lets execution continue after the check, as under a debugger; Throw
// raises FailedCheck from the check, so the code after it never runs.
class FailedChecks {
 public:
  enum class Then { GoOn, Throw };

  explicit FailedChecks(Then then = Then::GoOn);

  std::vector<std::string> texts;

 private:
  core::ScopedAssertionHook hook_;
};

}  // namespace veldrin::testing
