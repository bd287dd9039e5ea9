#pragma once

#include <string>
#include <string_view>

namespace veldrin::json {

// Appends `text` as a JSON string, quotes included, escaped exactly as the
// writer escapes the strings of a tree.
void AppendQuoted(std::string_view text, std::string& out);

}  // namespace veldrin::json
