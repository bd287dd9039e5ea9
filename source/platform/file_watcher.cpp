#include "platform/file_watcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace veldrin::platform {
namespace {

// A write is reported once, when the file is closed.
constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO;

std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

FileWatcher::FileWatcher() : _fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FileWatcher::~FileWatcher() {
  if (_fd >= 0) close(_fd);
}

int FileWatcher::AddWatch(const std::string& folder, Callback callback, bool recursive) {
  if (_fd < 0) return -1;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return -1;
  const int id = _nextId++;
  _callbacks[id] = std::move(callback);
  const std::string root = WithoutTrailingSlash(folder);
  if (recursive)
    WatchTree(root, id);
  else
    WatchFolder(root, id, false);
  return id;
}

void FileWatcher::WatchFolder(const std::string& folder, int id, bool recursive) {
  const int descriptor = inotify_add_watch(_fd, folder.c_str(), kEvents);
  if (descriptor < 0) return;
  _byDescriptor[descriptor] = Watch{id, folder, recursive};
}

void FileWatcher::WatchTree(const std::string& folder, int id) {
  WatchFolder(folder, id, true);
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(
           folder, std::filesystem::directory_options::skip_permission_denied, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error))
      WatchFolder(it->path().string(), id, true);
  }
}

void FileWatcher::Update() {
  if (_fd < 0) return;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t length = read(_fd, buffer, sizeof buffer);
    if (length <= 0) return;  // EAGAIN: nothing more queued
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_IGNORED) {
        _byDescriptor.erase(event->wd);
        continue;
      }
      const auto watch = _byDescriptor.find(event->wd);
      if (watch == _byDescriptor.end() || event->len == 0) continue;
      // Copied: a new folder below changes the table.
      const Watch from = watch->second;
      const std::string name = event->name;
      if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && from.recursive)
        WatchTree(from.folder + "/" + name, from.id);
      Action action = MODIFIED;
      if (event->mask & (IN_CREATE | IN_MOVED_TO))
        action = ADD;
      else if (event->mask & (IN_DELETE | IN_MOVED_FROM))
        action = DELETE;
      else if (!(event->mask & IN_CLOSE_WRITE))
        continue;
      const auto callback = _callbacks.find(from.id);
      if (callback != _callbacks.end() && callback->second)
        callback->second(from.id, from.folder, name, action);
    }
  }
}

}  // namespace veldrin::platform
