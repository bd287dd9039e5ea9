#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace veldrin::analytics {

// The processor's brand string from CPUID 0x80000002 to 0x80000004, as far
// as the processor reports extended leaves; empty without them.
std::string GetCpuBrand();
// Total physical memory in MiB: bytes times 2^-20 in single precision,
// truncated.
int GetMemoryMb();
int MemoryMbFromBytes(uint64_t bytes);

namespace detail {

// The brand string from the highest extended leaf and the 16 bytes each of
// leaves 0x80000002 to 0x80000004 gave; each piece ends at its first zero.
std::string BrandFromLeaves(uint32_t maxExtendedLeaf,
                            const std::array<std::array<char, 16>, 3>& pieces);

}  // namespace detail
}  // namespace veldrin::analytics
