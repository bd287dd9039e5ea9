#pragma once

#include "absl/container/flat_hash_set.h"
#include "core/static_string.h"

namespace veldrin::lua::ai {

using ActivitySet = absl::flat_hash_set<core::StaticString, core::StaticString::Hash>;

// The activities whose frames raise activity events; empty at start, kept
// for the process.
void SetEventableActivities(ActivitySet activities);
bool IsEventableActivity(core::StaticString activity);

}  // namespace veldrin::lua::ai
