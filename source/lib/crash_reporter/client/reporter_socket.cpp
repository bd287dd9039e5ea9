/*
 * Builds the crash socket's name from a uuid and turns such a name into the address that bind or
 * connect takes. Both functions share one length limit, and a name's first character picks its
 * kind.
 */
#include "lib/crash_reporter/client/reporter_socket.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace veldrin::crash_reporter::client {

std::string MakeReporterSocketName(const std::string& uuid) {
  const std::string leaf = "crash_reporter-" + uuid;
  const char* runtimeDirectory = std::getenv("XDG_RUNTIME_DIR");
  if (runtimeDirectory && runtimeDirectory[0] == '/') {
    std::string path = runtimeDirectory;
    if (path.back() != '/') path += '/';
    path += leaf;
    // A path over 107 characters falls through to the abstract name, as does an unset, empty or
    // relative folder.
    if (path.size() <= kMaxSocketPathLength) return path;
  }
  return "@" + leaf;
}

bool ToSocketAddress(const std::string& name, sockaddr_un& address, socklen_t& length) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (name.size() < 2 || name.size() > kMaxSocketPathLength) return false;
  if (name.find('\0') != std::string::npos) return false;
  std::memcpy(address.sun_path, name.data(), name.size());
  if (name[0] == '@') {
    // Abstract: a leading zero byte, and the length says where it ends.
    address.sun_path[0] = '\0';
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    return true;
  }
  if (name[0] != '/') return false;
  // The extra one counts the terminating zero that memset left behind the path.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
  return true;
}

}  // namespace veldrin::crash_reporter::client
