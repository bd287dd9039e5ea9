#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <absl/container/flat_hash_map.h>

namespace veldrin::voxel {
class QubicleFile;
}

namespace veldrin::res {

class Animation;
class ModSettings;
class PathResolver;

// Animations and Qubicle voxel files, each built once per canonical path and
// shared. Animations are also kept as ".bin" files in the data directory,
// named by the digest of their source. No lock of its own; the resource
// manager calls it under its lock, which also keeps two threads from
// writing one ".bin" file at once.
class AssetCaches {
 public:
  AssetCaches(PathResolver& paths, const ModSettings& settings);
  ~AssetCaches();
  AssetCaches(const AssetCaches&) = delete;
  AssetCaches& operator=(const AssetCaches&) = delete;

  // Failures are logged and give an empty pointer.
  std::shared_ptr<Animation> LookupAnimation(const std::string& path);
  // Failures throw; nothing is cached for them.
  std::shared_ptr<voxel::QubicleFile> LookupQubicleFile(const std::string& path);

  void Clear();

  // Memory figures: the two tables, the animations, the voxel files.
  size_t GetTableBytes() const;
  size_t GetAnimationBytes() const;
  size_t GetQubicleBytes() const;

 private:
  std::shared_ptr<Animation> LoadAnimation(const std::string& canonical);

  PathResolver& paths_;
  const ModSettings& settings_;
  absl::flat_hash_map<std::string, std::shared_ptr<Animation>> animations_;
  absl::flat_hash_map<std::string, std::shared_ptr<voxel::QubicleFile>> qubicles_;
};

}  // namespace veldrin::res
