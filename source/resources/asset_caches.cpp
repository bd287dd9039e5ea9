/*
 * Finds animations and voxel files by path and keeps one shared object per canonical path in
 * memory. An animation lookup goes through three stages: the table, then a file on disk named by
 * the digest of the source, then a full parse whose result is written to that file. Voxel files
 * have the table alone. Entries are added only after a load has succeeded, so a failed lookup is
 * tried again the next time.
 */
#include "resources/asset_caches.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "core/atomic_file.h"
#include "core/log.h"
#include "lib/voxel/qubicle_file.h"
#include "resources/animation.h"
#include "resources/detail/memory_bytes.h"
#include "resources/exception.h"
#include "resources/mod_settings.h"
#include "resources/path_resolver.h"
#include "resources/read_stream.h"
#include "resources/resource_path.h"
#include "resources/sha256.h"

namespace veldrin::res {
namespace {

const char kJsonExtension[] = ".json";

// The cached block, when the cache file holds this digest and a block of
// the current layout.
std::shared_ptr<Animation> ReadCachedAnimation(const std::filesystem::path& file,
                                               const std::string& digest, const std::string& name) {
  std::ifstream in(file, std::ios::in | std::ios::binary);
  if (!in.is_open()) return {};
  // The file is the digest, one zero byte, then the block. The digest is hexadecimal text without
  // a zero byte, so reading up to the first one splits the two even though the block itself holds
  // zeros.
  std::string stored;
  std::getline(in, stored, '\0');
  if (!in || stored != digest) return {};
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto animation = std::make_shared<Animation>(std::move(data), name);
  if (!animation->IsValid()) return {};
  return animation;
}

// Written beside the final name and renamed over it, so a crash never
// leaves a partial cache file behind.
void WriteCachedAnimation(const std::filesystem::path& file, const std::string& digest,
                          const std::string& data) {
  try {
    core::ReplaceFileContents(file, digest + '\0' + data);
  } catch (const std::runtime_error&) {
    // A failed write costs only a repeated parse on a later load: the caller already has the block
    // in memory and goes on with it.
    LOG(resources, 3) << "could not write the animation cache " << file.string();
  }
}

}  // namespace

AssetCaches::AssetCaches(PathResolver& paths, const ModSettings& settings)
    : paths_(paths), settings_(settings) {}

AssetCaches::~AssetCaches() = default;

std::shared_ptr<Animation> AssetCaches::LookupAnimation(const std::string& path) {
  try {
    const std::string canonical = paths_.ConvertToCanonicalPath(path, kJsonExtension);
    if (const auto cached = animations_.find(canonical); cached != animations_.end()) {
      return cached->second;
    }
    std::shared_ptr<Animation> animation = LoadAnimation(canonical);
    animations_[canonical] = animation;
    return animation;
  } catch (const std::exception& e) {
    LOG(resources, 0) << "Error Looking up animation " << path << ": " << e.what();
    return {};
  }
}

std::shared_ptr<Animation> AssetCaches::LoadAnimation(const std::string& canonical) {
  const std::string source = ReadStreamContents(*paths_.OpenCanonicalResource(canonical));
  const std::vector<std::string> parts = SplitPath(canonical);
  const std::string& fileName = parts.back();
  // Drops the last five characters, the length of ".json": "walk.json" gives "walk", and a file
  // name of five characters or fewer gives an empty name.
  const std::string name = fileName.substr(0, fileName.size() > 5 ? fileName.size() - 5 : 0);
  const std::string digest = Sha256Hex(source);

  const std::filesystem::path folder = settings_.GetDataDirectory() / "animations";
  if (!std::filesystem::is_directory(folder)) std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / (digest + ".bin");
  // A hit skips the parse and the type check below, which come before the write of such a file. An
  // edited source has another digest and so looks for another file.
  if (auto cached = ReadCachedAnimation(file, digest, name)) return cached;

  json::Node document;
  std::string error;
  if (!json::Node::Parse(source, document, error)) throw json::InvalidJson(error);
  const std::string type = document.Get<std::string>("type", std::string());
  if (type.empty()) throw InvalidResourceException(canonical, "'type' field missing");
  if (type != "animation")
    throw InvalidResourceException(canonical, "node type is not 'animation'");
  std::string data = Animation::JsonToBinary(document);
  // Has to come before the next line, which moves the block's bytes into the animation.
  WriteCachedAnimation(file, digest, data);
  return std::make_shared<Animation>(std::move(data), name);
}

std::shared_ptr<voxel::QubicleFile> AssetCaches::LookupQubicleFile(const std::string& path) {
  const std::string canonical = paths_.ConvertToCanonicalPath(path);
  if (const auto cached = qubicles_.find(canonical); cached != qubicles_.end()) {
    return cached->second;
  }
  auto file = std::make_shared<voxel::QubicleFile>(canonical);
  file->Read(*paths_.OpenResource(path));
  qubicles_[canonical] = file;
  return file;
}

// Objects still held by callers live on through their shared pointers. The ".bin" files stay on
// disk, so a later animation lookup can still skip the parse.
void AssetCaches::Clear() {
  animations_.clear();
  qubicles_.clear();
}

size_t AssetCaches::GetTableBytes() const {
  return detail::KeyBytes(animations_) + detail::KeyBytes(qubicles_);
}

size_t AssetCaches::GetAnimationBytes() const {
  size_t bytes = 0;
  for (const auto& [path, animation] : animations_) bytes += animation->GetMemorySize();
  return bytes;
}

size_t AssetCaches::GetQubicleBytes() const {
  size_t bytes = 0;
  for (const auto& [path, file] : qubicles_) bytes += file->GetMemorySize();
  return bytes;
}

}  // namespace veldrin::res
