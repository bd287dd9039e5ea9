#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Kiln3D {

// One error report of the engine (a line of a shader log) as its log hands
// it on. The engine names no report type of whoever shows errors: they turn
// this into their own. A member left empty is one the report does not have.
struct ErrorRecord {
  enum class Category { Info, Warning, Severe };

  Category category = Category::Info;
  std::optional<std::string> summary;
  std::optional<std::string> filename;
  std::optional<std::string> fileType;
  std::optional<std::string> fileContent;
  std::optional<std::string> backtrace;
  std::optional<int32_t> lineNumber;
  std::optional<int32_t> charOffset;
};

}  // namespace Kiln3D
