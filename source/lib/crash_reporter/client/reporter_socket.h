#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace veldrin::crash_reporter::client {

// The Unix socket through which the game hands a crash to the reporter
// program. Its name is a path, or "@" and a name in the abstract namespace.
constexpr size_t kMaxSocketPathLength = sizeof(sockaddr_un::sun_path) - 1;  // 107

// "<runtime dir>/crash_reporter-<uuid>" when $XDG_RUNTIME_DIR is an
// absolute path short enough for a socket (a folder only the user may
// enter), else "@crash_reporter-<uuid>".
std::string MakeReporterSocketName(const std::string& uuid);

// The address of a socket name; false when it does not fit.
bool ToSocketAddress(const std::string& name, sockaddr_un& address, socklen_t& length);

}  // namespace veldrin::crash_reporter::client
