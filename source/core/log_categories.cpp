/*
 * Expands the category list twice, in the header into the tree's members and here into a flat
 * table whose leaf entries point into that same tree.
 */
#include "core/log_categories.h"

namespace veldrin::log {

CategoryTree categories;

namespace {

// Built after the struct from the same .def, so order and nesting match it.
const CategoryEntry kEntries[] = {
#define VELDRIN_LOG_LEAF(name, path) {CategoryEntry::Kind::Leaf, #name, &categories.path},
#define VELDRIN_LOG_GROUP(name) {CategoryEntry::Kind::Group, #name, nullptr},
#define VELDRIN_LOG_END(name) {CategoryEntry::Kind::End, #name, nullptr},
#include "core/log_categories.def"
};

}  // namespace

CategoryList GetCategoryTree() { return {kEntries, sizeof kEntries / sizeof kEntries[0]}; }

}  // namespace veldrin::log
