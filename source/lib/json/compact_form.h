#pragma once

#include <string_view>

namespace veldrin::json {

// True when `text` is exactly what Node::Write gives for the document that
// Node::Parse reads from it, so that text on its way to being parsed and
// written again may pass as it is. A false answer only means "parse it":
// rare but valid forms (deep nesting, escapes the writer does not use)
// are left to the parser.
bool IsCompactForm(std::string_view text);

}  // namespace veldrin::json
