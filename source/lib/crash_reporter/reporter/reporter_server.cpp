#include "lib/crash_reporter/reporter/reporter_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "lib/crash_reporter/client/reporter_socket.h"

namespace veldrin::crash_reporter {
namespace {

// A dump is a few kilobytes; anything far beyond that is not one.
constexpr size_t kMaxDumpSize = 1 << 20;
constexpr int kPollMilliseconds = 200;

}  // namespace

ReporterServer::ReporterServer(const std::string& socketName)
    : socketName_(socketName), gamePid_(getppid()) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!client::ToSocketAddress(socketName_, address, length)) {
    std::cerr << "crash_reporter: unusable socket name " << socketName_ << std::endl;
    return;
  }
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return;
  // Only the user may reach a socket file.
  const mode_t mask = umask(077);
  const bool bound = bind(listener_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  umask(mask);
  if (!bound || listen(listener_, 4) != 0) {
    std::cerr << "crash_reporter: cannot listen on " << socketName_ << ": " << std::strerror(errno)
              << std::endl;
    close(listener_);
    listener_ = -1;
  }
}

ReporterServer::~ReporterServer() {
  if (game_ >= 0) close(game_);
  if (listener_ >= 0) {
    close(listener_);
    if (socketName_[0] == '/') unlink(socketName_.c_str());
  }
}

std::string ReporterServer::WaitForGame() {
  while (listener_ >= 0) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {game_, POLLIN, 0}};
    const int ready = poll(watched, game_ >= 0 ? 2 : 1, kPollMilliseconds);
    if (ready < 0 && errno != EINTR) break;
    if (game_ >= 0 && watched[1].revents && !ReadFromGame()) break;
    if (watched[0].revents & POLLIN) Accept();
    // A game that is gone before it connected never will.
    if (game_ < 0 && getppid() != gamePid_) break;
  }
  return received_;
}

void ReporterServer::Accept() {
  const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  ucred peer{};
  socklen_t size = sizeof peer;
  const bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
  if (!known || peer.pid != gamePid_ || peer.uid != getuid() || game_ >= 0) {
    std::cerr << "crash_reporter: refused a connection from process " << (known ? peer.pid : 0)
              << std::endl;
    close(fd);
    return;
  }
  game_ = fd;
}

bool ReporterServer::ReadFromGame() {
  char buffer[4096];
  const ssize_t got = read(game_, buffer, sizeof buffer);
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return false;
  if (received_.size() < kMaxDumpSize)
    received_.append(buffer, std::min(static_cast<size_t>(got), kMaxDumpSize - received_.size()));
  return true;
}

}  // namespace veldrin::crash_reporter
