#pragma once

#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace veldrin::res {

// A mod's files: a folder or a ".smod" archive. A module answers only
// whether a file exists and hands out its bytes; manifests, aliases and
// overrides live above it. Missing files are answers, never errors.
class IModule {
 public:
  virtual ~IModule() = default;

  // `components` are the non-empty parts of a module-relative path.
  virtual bool CheckFilePath(const std::vector<std::string>& components) const = 0;

  // `path` is module-relative with "/" separators. The stream is the
  // caller's and stays valid after the module is gone; empty when the file
  // cannot be opened.
  virtual std::shared_ptr<std::istream> OpenFile(const std::string& path) = 0;

  // The bytes OpenFile's stream would give, read to its end; false when the
  // file cannot be opened. For readers that want the whole file at once.
  virtual bool ReadFile(const std::string& path, std::string& bytes);
};

}  // namespace veldrin::res
