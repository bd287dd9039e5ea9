#pragma once

namespace veldrin::res {

// A file's own "mixins" keep the file's values; manifest "mixintos" impose
// theirs.
enum MergeMode { MERGE_MIXIN = 0, MERGE_MIXINTO = 1 };

}  // namespace veldrin::res
