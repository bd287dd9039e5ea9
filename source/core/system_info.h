#pragma once

#include <cstdint>
#include <string>

namespace veldrin::platform {

// Writes a memory report on "sysinfo" at `level`, headed "Memory Stats: " +
// message: physical memory, this process's committed private memory and the
// address space. Figures that cannot be read are 0.
void LogMemoryStats(const char* message, int level);

// " " + label + the count scaled to B..PB (3 decimals) + the exact bytes.
void LogBytes(int level, const char* label, uint64_t bytes);

// PRETTY_NAME of /etc/os-release; empty when it cannot be read.
std::string GetOSProductName();
// The kernel release; empty when it cannot be read.
std::string GetOSVersion();

namespace detail {

std::string FormatBytes(const char* label, uint64_t bytes);
// The PRETTY_NAME value of an os-release text, unquoted; empty when missing
// or longer than 255 characters.
std::string ParsePrettyName(const std::string& osRelease);

}  // namespace detail
}  // namespace veldrin::platform
