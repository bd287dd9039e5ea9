/*
 * Stores each failed check's text before throwing, so the text survives either way.
 */
#include "core/tests/failed_checks.h"

namespace veldrin::testing {

FailedChecks::FailedChecks(Then then)
    : hook_([this, then](const std::string& text) {
        texts.push_back(text);
        if (then == Then::Throw) throw FailedCheck(text);
      }) {}

}  // namespace veldrin::testing
