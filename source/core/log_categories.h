#pragma once

#include <cstddef>
#include <cstdint>

namespace veldrin::log {

// One leaf of the category tree: the level its statements are measured
// against (0 until the levels are read at start-up, so only level-0 lines
// get through before that) and the text written in its lines.
struct Category {
  uint32_t level;
  const char* text;
};

// The tree as nested members, so that a statement names its leaf with
// dotted tokens (categories.csg.region) and costs one load.
struct CategoryTree {
#define VELDRIN_LOG_LEAF(name, path) Category name{0, #path};
#define VELDRIN_LOG_GROUP(name) struct {
#define VELDRIN_LOG_END(name) \
  }                           \
  name;
#include "core/log_categories.def"
};

// Written during start-up before other threads exist; read without locks.
extern CategoryTree categories;

// The tree flattened in its fixed order: a group opens, its members follow,
// an end closes it.
struct CategoryEntry {
  enum class Kind { Group, Leaf, End };
  Kind kind;
  const char* name;    // the last part of the key
  Category* category;  // leaves only
};

struct CategoryList {
  const CategoryEntry* begin() const { return entries; }
  const CategoryEntry* end() const { return entries + count; }
  const CategoryEntry* entries;
  size_t count;
};

CategoryList GetCategoryTree();

}  // namespace veldrin::log
