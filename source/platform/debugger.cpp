#include "platform/debugger.h"

#include <csignal>
#include <fstream>
#include <string>

namespace veldrin::platform {

bool IsDebuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = "TracerPid:";
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    const size_t digit = line.find_first_not_of(" \t", key.size());
    return digit != std::string::npos && line[digit] != '0';
  }
  return false;
}

void BreakIntoDebugger() { std::raise(SIGTRAP); }

}  // namespace veldrin::platform
