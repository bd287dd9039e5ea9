#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "lib/json/node.h"
#include "resources/manifest.h"
#include "resources/merge_mode.h"

namespace veldrin::res {

class ModSet;
class PathResolver;

// Merged JSON documents: a file with its relative paths resolved and its
// own "mixins" and the mod set's mixintos merged in, cached under every
// spelling that asked for it. No lock of its own; the resource manager
// calls it under its lock. A document never changes once built, so a
// caller may keep it and read it after the lock is released.
class JsonLibrary {
 public:
  JsonLibrary(const ModSet& mods, PathResolver& paths);
  ~JsonLibrary();
  JsonLibrary(const JsonLibrary&) = delete;
  JsonLibrary& operator=(const JsonLibrary&) = delete;

  // Throws the resource failures, json::InvalidJson or core::Exception;
  // a failed build caches nothing for the file.
  std::shared_ptr<const json::Node> Lookup(const std::string& path);
  // A resource failure is logged and gives an empty object.
  Manifest GetManifest(const std::string& module);
  // One member per module, named by it: its manifest, or an empty object
  // when it cannot be had.
  json::Node GetManifests(const std::vector<std::string>& modules);
  // One member per path, named by it, leaving out those that fail.
  json::Node GetDocuments(const std::vector<std::string>& paths);
  // `base` is the canonical path of the file that holds `node`.
  void ExpandJsonPaths(const std::string& base, json::Node& node, bool expandAliases);

  void Clear();

  // Memory figures: the cache table, and the documents in it.
  size_t GetTableBytes() const;
  size_t GetDocumentBytes() const;

 private:
  json::Node LoadJsonFile(const std::string& canonical);
  void ApplyAllMixins(const std::string& canonical, json::Node& node);
  void ApplyMixin(const std::string& mixin, json::Node& node, MergeMode mode,
                  const std::string& canonical);

  const ModSet& mods_;
  PathResolver& paths_;
  absl::flat_hash_map<std::string, std::shared_ptr<const json::Node>> cache_;
  // The cached documents in the order they were built, so that a clear
  // frees them in that order (see Clear).
  std::vector<std::shared_ptr<const json::Node>> built_;
  // Canonical paths whose documents are being built, innermost last: a
  // mixin that names one of them is a cycle.
  std::vector<std::string> building_;
  // The text of the file being parsed; kept between files so that a read
  // reuses its room. A file's mixins are looked up only after its parse,
  // so the nested reads never overwrite text still in use.
  std::string text_;
};

}  // namespace veldrin::res
