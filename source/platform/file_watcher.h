#pragma once

#include <functional>
#include <map>
#include <string>

namespace veldrin::platform {

// Reports files that change below watched folders. Changes queue in the
// kernel until Update delivers them on the calling thread; nothing runs on
// a thread of its own.
class FileWatcher {
 public:
  enum Action : int { ADD = 1, DELETE = 2, MODIFIED = 4 };
  // Watch id, the folder the file lies in, the file's name in it, action.
  using Callback = std::function<void(int, const std::string&, const std::string&, Action)>;

  FileWatcher();
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // A recursive watch also follows the folders made below it later. The
  // id, or -1 when the folder cannot be watched.
  int AddWatch(const std::string& folder, Callback callback, bool recursive);
  // Delivers what changed since the last call; returns at once when
  // nothing did.
  void Update();

 private:
  struct Watch {
    int id;
    std::string folder;  // without a trailing slash
    bool recursive;
  };
  void WatchFolder(const std::string& folder, int id, bool recursive);
  void WatchTree(const std::string& folder, int id);

  int _fd = -1;
  int _nextId = 1;
  std::map<int, Watch> _byDescriptor;
  std::map<int, Callback> _callbacks;
};

}  // namespace veldrin::platform
