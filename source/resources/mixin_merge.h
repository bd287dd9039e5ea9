#pragma once

#include <string>

#include "lib/json/node.h"
#include "resources/merge_mode.h"

namespace veldrin::res {

// Merges `mixin` into `target`. Arrays: the mixin's elements, then the
// target's. Objects: member by member, governed by "mixintypes" marks
// ("override", "remove"). Plain values: the target's stays for a mixin, the
// mixin's wins for a mixinto. `path` (the file being built) names the file
// in errors and log lines. `target` is changed where it stands, so a failed
// merge may leave it half merged: the caller drops the file it was building.
void MergeMixinNode(json::Node& target, const json::Node& mixin, MergeMode mode,
                    const std::string& path);

}  // namespace veldrin::res
