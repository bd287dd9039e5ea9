#include "lib/analytics/machine_info.h"

#include <unistd.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace veldrin::analytics {

constexpr uint32_t kFirstBrandLeaf = 0x80000002;

std::string GetCpuBrand() {
  std::array<std::array<char, 16>, 3> pieces{};
  uint32_t maxLeaf = 0;
#if defined(__x86_64__) || defined(__i386__)
  maxLeaf = __get_cpuid_max(0x80000000, nullptr);
  for (uint32_t i = 0; i < pieces.size() && kFirstBrandLeaf + i <= maxLeaf; ++i) {
    unsigned int regs[4] = {};
    __cpuid(kFirstBrandLeaf + i, regs[0], regs[1], regs[2], regs[3]);
    std::memcpy(pieces[i].data(), regs, sizeof regs);
  }
#endif
  return detail::BrandFromLeaves(maxLeaf, pieces);
}

int MemoryMbFromBytes(uint64_t bytes) {
  return static_cast<int>(static_cast<float>(bytes) * (1.0f / 1048576.0f));
}

int GetMemoryMb() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return MemoryMbFromBytes(static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize));
}

namespace detail {

std::string BrandFromLeaves(uint32_t maxExtendedLeaf,
                            const std::array<std::array<char, 16>, 3>& pieces) {
  std::string brand;
  for (uint32_t i = 0; i < pieces.size() && kFirstBrandLeaf + i <= maxExtendedLeaf; ++i) {
    const auto& piece = pieces[i];
    brand.append(piece.data(), strnlen(piece.data(), piece.size()));
  }
  return brand;
}

}  // namespace detail
}  // namespace veldrin::analytics
