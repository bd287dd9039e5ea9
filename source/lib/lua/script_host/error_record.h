#pragma once

#include <string>

namespace veldrin::lua {

// One script error as the host hands it to the error callback of its side.
// The side turns it into a report of its own (the object model's error
// browser builds its record from it), so this library names no report type.
struct ErrorRecord {
  // The grades of the error browser; the host's own reports are severe.
  enum class Category { Info, Warning, Severe };

  Category category = Category::Severe;
  std::string summary;
  std::string backtrace;
};

}  // namespace veldrin::lua
