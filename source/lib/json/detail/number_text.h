#pragma once

#include <string>

namespace veldrin::json::detail {

// Appends a finite number as the writer writes it: integers exactly, any
// other number in the shortest text that reads back as the same double.
void WriteNumber(double value, std::string& out);

}  // namespace veldrin::json::detail
