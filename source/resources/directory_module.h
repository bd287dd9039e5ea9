#pragma once

#include <filesystem>

#include "resources/module.h"

namespace veldrin::res {

// A mod folder. Paths never leave the root: "..", separators inside a
// component and links that point outside the root name no file.
class DirectoryModule : public IModule {
 public:
  explicit DirectoryModule(std::filesystem::path root);

  bool CheckFilePath(const std::vector<std::string>& components) const override;
  std::shared_ptr<std::istream> OpenFile(const std::string& path) override;
  bool ReadFile(const std::string& path, std::string& bytes) override;

 private:
  // The file-system path of `components`, or empty when it would name
  // something outside the root.
  std::filesystem::path Compose(const std::vector<std::string>& components) const;
  // True when `path` (the root and `components`, which exists) resolves to
  // a place below the root, so a link inside a mod cannot reach files
  // outside it. `lastIsLink` tells whether its last part is a link.
  bool ResolvesInside(const std::filesystem::path& path, const std::vector<std::string>& components,
                      bool lastIsLink) const;
  // True when a folder between the root and the last of `components` is
  // a link, or cannot be asked.
  bool HasLinkedFolder(const std::vector<std::string>& components) const;

  const std::filesystem::path root_;
  // The root with its links resolved, found on first use (module calls are
  // made under the resource manager's lock).
  mutable std::filesystem::path realRoot_;
};

}  // namespace veldrin::res
