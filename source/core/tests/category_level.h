#pragma once

#include <cstdint>

#include "core/log_categories.h"

namespace veldrin::testing {

// Sets a log category's level for one test and puts the old one back.
class ScopedCategoryLevel {
 public:
  ScopedCategoryLevel(log::Category& category, uint32_t level)
      : category_(category), old_(category.level) {
    category.level = level;
  }
  ~ScopedCategoryLevel() { category_.level = old_; }
  ScopedCategoryLevel(const ScopedCategoryLevel&) = delete;
  ScopedCategoryLevel& operator=(const ScopedCategoryLevel&) = delete;

 private:
  log::Category& category_;
  uint32_t old_;
};

}  // namespace veldrin::testing
