#pragma once

namespace veldrin::chromium::detail {

// The block loops of URL decoding for processors with SSSE3 (16 bytes a
// step) and AVX2 (32): each decodes from `in` and moves `out` past what it
// wrote, computing every escaped byte lane by lane and squeezing the digits
// out by shuffles. Each stops where fewer than a block and two bytes are
// left, past the digits of an escape begun before, and returns where; the
// caller decodes the rest. Call only where the processor has the set.
const char* DecodeBlocksSsse3(const char* in, const char* end, char*& out);
const char* DecodeBlocksAvx2(const char* in, const char* end, char*& out);

}  // namespace veldrin::chromium::detail
