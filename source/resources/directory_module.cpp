#include "resources/directory_module.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string_view>
#include <system_error>

#include "resources/resource_path.h"

namespace veldrin::res {
namespace {

bool IsSafeComponent(std::string_view component) {
  return !component.empty() && component != ".." && component.find('/') == std::string::npos &&
         component.find('\0') == std::string::npos;
}

// Joined as text: appending to a std::filesystem::path parses it again
// each time.
void AppendComponent(std::string& path, std::string_view component) {
  if (!path.empty() && path.back() != '/') path += '/';
  path += component;
}

// What std::filesystem::status gives for `path`, from one query of the path
// itself when its last part is no link; `isLink` tells whether it was.
std::filesystem::file_status FollowedStatus(const std::filesystem::path& path, bool& isLink,
                                            std::error_code& error) {
  const std::filesystem::file_status own = std::filesystem::symlink_status(path, error);
  isLink = !error && std::filesystem::is_symlink(own);
  return isLink ? std::filesystem::status(path, error) : own;
}

// A descriptor of `path` when no part of it is a link, else -1 (also when
// the kernel lacks the call). Non-blocking, so that opening a FIFO does not
// wait for a writer.
int OpenWithoutLinks(const std::string& path) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof(how)));
#else
  (void)path;
  return -1;
#endif
}

enum class Read { kDone, kNotAFile, kUnknown };

// All of the file behind `fd`, as far as it reads; kNotAFile for anything
// but a regular file. A read error ends the bytes there, as it ends a
// stream.
Read ReadRegularFile(int fd, std::string& bytes) {
  struct stat status;
  if (fstat(fd, &status) != 0) return Read::kUnknown;
  if (!S_ISREG(status.st_mode)) return Read::kNotAFile;
  // A byte more than the size, so that a short read shows the end at once.
  size_t room = static_cast<size_t>(status.st_size) + 1;
  bytes.resize(room);
  size_t got = 0;
  for (;;) {
    const ssize_t n = read(fd, bytes.data() + got, room - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (got < room) break;
    room *= 2;  // the file grew
    bytes.resize(room);
  }
  bytes.resize(got);
  return Read::kDone;
}

}  // namespace

DirectoryModule::DirectoryModule(std::filesystem::path root) : root_(std::move(root)) {}

bool DirectoryModule::ResolvesInside(const std::filesystem::path& path,
                                     const std::vector<std::string>& components,
                                     bool lastIsLink) const {
  std::error_code error;
  if (realRoot_.empty()) {
    realRoot_ = std::filesystem::canonical(root_, error);
    if (error) {
      realRoot_.clear();
      return false;
    }
  }
  // Without links below the root the path resolves to the real root and the
  // same components, none of which is "..".
  if (!lastIsLink && !HasLinkedFolder(components)) return true;
  const std::filesystem::path realPath = std::filesystem::canonical(path, error);
  if (error) return false;
  auto rootPart = realRoot_.begin();
  auto pathPart = realPath.begin();
  for (; rootPart != realRoot_.end(); ++rootPart, ++pathPart) {
    if (pathPart == realPath.end() || *pathPart != *rootPart) return false;
  }
  return true;
}

bool DirectoryModule::HasLinkedFolder(const std::vector<std::string>& components) const {
  std::string folder = root_.native();
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    AppendComponent(folder, components[i]);
    std::error_code error;
    const std::filesystem::file_status status =
        std::filesystem::symlink_status(std::filesystem::path(folder), error);
    if (error || std::filesystem::is_symlink(status)) return true;
  }
  return false;
}

std::filesystem::path DirectoryModule::Compose(const std::vector<std::string>& components) const {
  std::string path = root_.native();
  for (const std::string& component : components) {
    if (!IsSafeComponent(component)) return {};
    AppendComponent(path, component);
  }
  return path;
}

bool DirectoryModule::CheckFilePath(const std::vector<std::string>& components) const {
  const std::filesystem::path path = Compose(components);
  if (path.empty()) return false;
  std::error_code error;
  bool isLink = false;
  const std::filesystem::file_status status = FollowedStatus(path, isLink, error);
  if (error) {
    if (status.type() == std::filesystem::file_type::not_found) return false;
    throw std::filesystem::filesystem_error("cannot query file status", path, error);
  }
  return std::filesystem::is_regular_file(status) && ResolvesInside(path, components, isLink);
}

std::shared_ptr<std::istream> DirectoryModule::OpenFile(const std::string& path) {
  const std::vector<std::string> components = SplitPath(path);
  const std::filesystem::path file = Compose(components);
  if (file.empty()) return {};
  std::error_code error;
  bool isLink = false;
  const std::filesystem::file_status status = FollowedStatus(file, isLink, error);
  if (error || !std::filesystem::is_regular_file(status) ||
      !ResolvesInside(file, components, isLink)) {
    return {};
  }
  auto stream = std::make_shared<std::ifstream>(file, std::ios::in | std::ios::binary);
  if (!stream->is_open()) return {};
  return stream;
}

// A path without links stays below the root, so one open answers both
// checks; anything else (a link, a missing file, an odd error) takes the
// full checks of OpenFile.
bool DirectoryModule::ReadFile(const std::string& path, std::string& bytes) {
  // Compose's answer for the parts of `path`, as text.
  std::string file = root_.native();
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part = std::string_view(path).substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (!IsSafeComponent(part)) return false;
    AppendComponent(file, part);
  }
  if (const int fd = OpenWithoutLinks(file); fd >= 0) {
    const Read read = ReadRegularFile(fd, bytes);
    close(fd);
    if (read == Read::kDone) return true;
    if (read == Read::kNotAFile) return false;
  }
  return IModule::ReadFile(path, bytes);
}

}  // namespace veldrin::res
