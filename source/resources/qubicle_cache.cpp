// Voxel model files, read once per canonical path.
#include "lib/voxel/qubicle_file.h"
#include "resources/resource_manager.h"

namespace veldrin::res {

std::shared_ptr<voxel::QubicleFile> ResourceManager::LookupQubicleFile(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string canonical = ConvertToCanonicalPath(path);
  if (const auto cached = qubicles_.find(canonical); cached != qubicles_.end()) {
    return cached->second;
  }
  auto file = std::make_shared<voxel::QubicleFile>(canonical);
  file->Read(*OpenResource(path));
  // Entered only after Read returns: a throw from opening or reading leaves no entry, so the next
  // call tries again. Later callers share this one object, not a copy.
  qubicles_[canonical] = file;
  return file;
}

}  // namespace veldrin::res
