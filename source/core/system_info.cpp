/*
 * Collects figures about the process and its machine and hands them to the log or the caller as
 * text. Memory figures come from sysconf, the address-space resource limit and /proc/self/status,
 * and LogMemoryStats prints them through LogBytes and FormatBytes. The system's name comes from
 * /etc/os-release and its version from uname. A source that cannot be read yields 0 or an empty
 * string, not an error.
 */
#include "core/system_info.h"

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <iomanip>
#include <locale>
#include <sstream>

#include "core/log.h"

namespace veldrin::platform {
namespace {

// x86-64 user space with 4-level page tables.
constexpr uint64_t kUserAddressSpace = uint64_t{1} << 47;
constexpr size_t kMaxProductNameLength = 255;

// Zero stands for unknown. The two virtual figures are set together, and availableVirtual does not
// exceed totalVirtual, so subtracting them cannot wrap.
struct MemoryStatus {
  uint64_t totalPhysical = 0;
  uint64_t totalVirtual = 0;
  uint64_t availableVirtual = 0;
};

// A "Name:   1234 kB" line of /proc/self/status, in bytes.
bool ReadStatusField(const std::string& name, uint64_t& bytes) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon is part of the comparison, so a field whose name merely begins with `name` does
    // not match.
    if (line.compare(0, name.size() + 1, name + ":") != 0) continue;
    std::istringstream fields(line.substr(name.size() + 1));
    // Keeps a global locale with digit grouping from changing how the number is read.
    fields.imbue(std::locale::classic());
    uint64_t kilobytes = 0;
    if (!(fields >> kilobytes)) return false;
    bytes = kilobytes * 1024;
    return true;
  }
  return false;
}

uint64_t AddressSpaceLimit() {
  rlimit limit;
  // A limit of 2^47 or more restricts nothing a process could map, so it counts as no limit.
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < kUserAddressSpace)
    return limit.rlim_cur;
  return kUserAddressSpace;
}

MemoryStatus QueryMemoryStatus() {
  MemoryStatus status;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  // sysconf returns -1 on failure, which the cast would turn into a huge count.
  if (pages > 0 && pageSize > 0)
    status.totalPhysical = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  uint64_t mapped = 0;
  if (!ReadStatusField("VmSize", mapped)) return status;
  status.totalVirtual = AddressSpaceLimit();
  // More can be mapped than a limit lowered later allows; the unsigned difference would then wrap.
  status.availableVirtual = mapped < status.totalVirtual ? status.totalVirtual - mapped : 0;
  return status;
}

// The private memory the process has committed: its data and stack mappings.
uint64_t QueryProcessCommitted() {
  uint64_t data = 0, stack = 0;
  // One missing field makes the whole result 0, so a partial sum is not reported.
  if (!ReadStatusField("VmData", data) || !ReadStatusField("VmStk", stack)) return 0;
  return data + stack;
}

std::string Unquote(const std::string& value) {
  // The size check keeps a lone quote character from serving as both opening and closing quote.
  if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') ||
      value.back() != value.front())
    return value;
  const char quote = value.front();
  std::string text;
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    // Inside double quotes a backslash is dropped and the character after it kept: "a\"b" gives
    // a"b. A backslash directly before the closing quote stays, as skipping it would take in the
    // quote.
    if (quote == '"' && value[i] == '\\' && i + 2 < value.size()) ++i;
    text += value[i];
  }
  return text;
}

}  // namespace

void LogMemoryStats(const char* message, int level) {
  // Taken before the heading is logged, so the address-space lines leave out whatever logging it
  // maps.
  const MemoryStatus first = QueryMemoryStatus();
  LOG(sysinfo, level) << "Memory Stats: " << message;
  const MemoryStatus now = QueryMemoryStatus();
  LogBytes(level, "Total System Memory:     ", now.totalPhysical);
  LogBytes(level, "Current Memory Usage:    ", QueryProcessCommitted());
  LogBytes(level, "Total Address Space:     ", first.totalVirtual);
  LogBytes(level, "Available Address Space: ", first.availableVirtual);
  LogBytes(level, "Used Address Space:      ", first.totalVirtual - first.availableVirtual);
}

void LogBytes(int level, const char* label, uint64_t bytes) {
  LOG(sysinfo, level) << detail::FormatBytes(label, bytes);
}

std::string GetOSProductName() {
  std::ifstream file("/etc/os-release");
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return detail::ParsePrettyName(text.str());
}

std::string GetOSVersion() {
  utsname name;
  if (uname(&name) != 0) return {};
  return name.release;
}

namespace detail {

std::string FormatBytes(const char* label, uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // Strictly greater, so 1024 prints as 1024.000 B and 1536 as 1.500 KB. The bound on `unit` stops
  // at PB, the last entry.
  while (value > 1024 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << " " << label << std::fixed << std::setprecision(3) << value << " " << kUnits[unit] << " ("
       << bytes << " bytes)";
  return text.str();
}

std::string ParsePrettyName(const std::string& osRelease) {
  std::istringstream lines(osRelease);
  std::string line;
  const std::string key = "PRETTY_NAME=";
  while (std::getline(lines, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = Unquote(line.substr(key.size()));
    // The length is measured after unquoting, and a longer name is given up whole, not cut.
    return value.size() <= kMaxProductNameLength ? value : std::string();
  }
  return {};
}

}  // namespace detail
}  // namespace veldrin::platform
