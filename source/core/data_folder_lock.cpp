#include "core/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "core/start_error.h"

namespace veldrin::core {
namespace {

const char kLockFileName[] = "brindlemoor.lock";

}  // namespace

void LockDataFolder(const std::filesystem::path& folder) {
  static std::mutex mutex;
  // A lock belongs to its open file: a second open of this process would
  // find the first one's lock in its way.
  static std::set<std::filesystem::path>* const held = new std::set<std::filesystem::path>;
  std::lock_guard<std::mutex> hold(mutex);
  if (held->count(folder)) return;
  const std::filesystem::path path = folder / kLockFileName;
  // Not inherited by the programs the game starts, which would keep the
  // folder locked after the game has gone.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw StartError("cannot lock the data folder " + folder.string() + ": " +
                     std::strerror(errno));
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      throw StartError("the data folder " + folder.string() + " is in use by another game");
    }
    throw StartError("cannot lock the data folder " + folder.string() + ": " +
                     std::strerror(error));
  }
  // Kept open, and so locked, until the process ends.
  held->insert(folder);
}

}  // namespace veldrin::core
