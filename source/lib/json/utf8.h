#pragma once

#include <string_view>

namespace veldrin::json {

// Whether `text` is well-formed UTF-8, as JSON text must be: no stray or
// missing continuation bytes, no overlong forms, no surrogates, nothing
// past U+10FFFF.
bool IsUtf8(std::string_view text);

}  // namespace veldrin::json
