// The manager's figures for the memory report.
#include "lib/voxel/qubicle_file.h"
#include "resources/animation.h"
#include "resources/json_tree.h"
#include "resources/resource_manager.h"

namespace veldrin::res {
namespace {

// The report's keys: one literal each, since the report keys by address.
const char kResManager[] = "res_manager";
const char kOverrides[] = "res_manager_overrides";
const char kMixintos[] = "res_manager_mixintos";
const char kCanonicals[] = "res_manager_canonicals";
const char kAnimations[] = "res_manager_animations";
const char kQubicles[] = "res_manager_qubicles";
const char kJsons[] = "res_manager_jsons";
const char kCompiler[] = "res_manager_compiler";

template <typename Map>
size_t KeyBytes(const Map& map) {
  size_t bytes = map.capacity() * (sizeof(typename Map::value_type) + 1);
  for (const auto& entry : map) bytes += entry.first.capacity();
  return bytes;
}

template <typename Map>
size_t OrderedKeyBytes(const Map& map) {
  constexpr size_t kNodeOverhead = 4 * sizeof(void*);
  size_t bytes = 0;
  for (const auto& entry : map) {
    bytes += kNodeOverhead + sizeof(typename Map::value_type) + entry.first.capacity();
  }
  return bytes;
}

size_t ListBytes(const std::vector<std::string>& list) {
  size_t bytes = list.capacity() * sizeof(std::string);
  for (const std::string& text : list) bytes += text.capacity();
  return bytes;
}

}  // namespace

void ResourceManager::ComputeMemoryUsage(MemoryReport& report) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  size_t manager = sizeof(*this) + ListBytes(moduleOrder_) + ListBytes(appliedManifests_) +
                   ListBytes(shadowedArchives_) + KeyBytes(baseMixintos_) + KeyBytes(hotMixintos_) +
                   KeyBytes(baseOverrides_) + KeyBytes(hotOverrides_) + KeyBytes(qubicles_) +
                   KeyBytes(animations_) + KeyBytes(jsonCache_) + KeyBytes(canonicalPaths_) +
                   OrderedKeyBytes(modules_) + OrderedKeyBytes(statuses_);

  size_t overrides = 0;
  for (const PathTable* table : {&baseOverrides_, &hotOverrides_}) {
    for (const auto& [path, replacement] : *table) overrides += replacement.capacity();
  }
  size_t mixintos = 0;
  for (const MixintoTable* table : {&baseMixintos_, &hotMixintos_}) {
    for (const auto& [target, sources] : *table) mixintos += ListBytes(sources);
  }
  size_t canonicals = 0;
  for (const auto& [key, canonical] : canonicalPaths_) canonicals += canonical.capacity();
  size_t animations = 0;
  for (const auto& [path, animation] : animations_) animations += animation->GetMemorySize();
  size_t qubicles = 0;
  for (const auto& [path, file] : qubicles_) qubicles += file->GetMemorySize();
  size_t jsons = 0;
  for (const auto& [path, document] : jsonCache_) jsons += JsonMemorySize(*document);

  report[kResManager][0] = manager;
  report[kOverrides][0] = overrides;
  report[kMixintos][0] = mixintos;
  report[kCanonicals][0] = canonicals;
  report[kAnimations][0] = animations;
  report[kQubicles][0] = qubicles;
  report[kJsons][0] = jsons;
  // Before the first script there is no compiler and nothing to count.
  report[kCompiler][0] = compiler_ ? compiler_->GetMemorySize() : 0;
}

}  // namespace veldrin::res
