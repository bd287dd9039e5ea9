#pragma once

#include <string>
#include <string_view>

namespace veldrin::chromium::detail {

// The ways DecodeUrlComponent can take long texts: 64 bytes at a time
// with one step per escape, or, where the processor has SSSE3 or AVX2, 16
// or 32 bytes at a time escapes and all. It takes the best this machine
// has; tests run each.
enum class UrlDecoding { Sse2, Ssse3, Avx2 };

bool CanDecodeWith(UrlDecoding decoding);
// DecodeUrlComponent's result, the same whichever way.
std::string DecodeUrlComponentWith(std::string_view text, UrlDecoding decoding);

}  // namespace veldrin::chromium::detail
