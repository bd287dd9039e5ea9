#pragma once

#include <string>
#include <string_view>

namespace veldrin::chromium {

// The DevTools protocol carries bytes (bodies, frames) as standard base64
// with padding.
std::string EncodeBase64(std::string_view bytes);
// False on a character outside the alphabet or a length that is not a
// whole number of groups; `out` is then unspecified.
bool DecodeBase64(std::string_view text, std::string& out);

}  // namespace veldrin::chromium
