#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "resources/mod_set.h"

namespace veldrin::res {

// Resource paths to canonical paths, every answer cached under its spelling
// (and default extension), and files opened through their modules. Aliases
// come from the merged manifests, which are JSON lookups that resolve paths
// themselves, so the manifest lookup is handed in. No lock of its own; the
// resource manager calls it under its lock.
class PathResolver {
 public:
  PathResolver(const ModSet& mods, ModSet::ManifestLookup manifestOf);

  // Throws InvalidFilePath or InvalidAlias.
  std::string ConvertToCanonicalPath(const std::string& path,
                                     const char* defaultExtension = nullptr);
  // A missing ".lua" may be served by its compiled ".luac".
  std::string GetScriptPath(const std::string& path);
  std::shared_ptr<std::istream> OpenResource(const std::string& path);
  std::shared_ptr<std::istream> OpenCanonicalResource(const std::string& canonical);
  // The whole file into `bytes`, whose room is reused, with the same
  // failures as OpenCanonicalResource.
  void ReadCanonicalResource(const std::string& canonical, std::string& bytes);
  // `base` is the canonical path of the file that holds `path`.
  std::string ExpandPath(const std::string& path, const std::string& base, bool expandAliases);
  std::string LookupAlias(const std::string& module, const std::string& alias);

  void Clear() { canonicalPaths_.clear(); }

  // Memory figures: the cache table, and the canonical paths it holds.
  size_t GetTableBytes() const;
  size_t GetPathBytes() const;

 private:
  void FollowOverrides(const std::string& expanded, std::string& candidate) const;
  const ModSet& mods_;
  const ModSet::ManifestLookup manifestOf_;
  absl::flat_hash_map<std::string, std::string> canonicalPaths_;
};

}  // namespace veldrin::res
