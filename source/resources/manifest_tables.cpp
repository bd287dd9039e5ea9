// The overrides and mixintos that manifests contribute, at load and later.
#include <algorithm>

#include "core/log.h"
#include "resources/exception.h"
#include "resources/json_tree.h"
#include "resources/resource_manager.h"

namespace veldrin::res {
namespace {

const char kJsonExtension[] = ".json";

// The member `key` of a manifest when it is an object; absent counts as
// empty, any other kind is reported and ignored.
json::Node ObjectBlock(const json::Node& manifest, const char* key, const std::string& source) {
  if (!HasPath(manifest, key)) return json::Node();
  json::Node block = manifest.Get<json::Node>(key);
  if (block.GetType() == json::JSON_NODE) return block;
  LOG(resources, 1) << "\"" << key << "\" of " << source << " is not an object.  ignoring";
  return json::Node();
}

}  // namespace

void ResourceManager::BuildManifestTables() {
  for (const std::string& name : moduleOrder_) {
    // One broken manifest (a bad mixin, say) costs only that mod's tables.
    try {
      const Manifest manifest = GetManifest(name);
      AddOverrides(name, ObjectBlock(manifest.node, "overrides", name), baseOverrides_);
      AddMixintos(name, ObjectBlock(manifest.node, "mixintos", name), baseMixintos_);
    } catch (const std::exception& e) {
      LOG(resources, 1) << "error looking for manifest in " << name << ": " << e.what();
    }
    appliedManifests_.push_back(name + "/manifest.json");
  }
}

void ResourceManager::AddOverrides(const std::string& source, const json::Node& block,
                                   PathTable& table) {
  for (const json::Node& member : block) {
    const std::string& written = member.GetName();
    std::string key;
    try {
      key = ConvertToCanonicalPath(written, kJsonExtension);
    } catch (const std::exception&) {
      key = written;  // an override may supply a file no module holds
    }
    std::string replacement;
    try {
      replacement = ConvertToCanonicalPath(member.As<std::string>(), kJsonExtension);
    } catch (const std::exception& e) {
      LOG(resources, 1) << "override of " << written << " in " << source
                        << " names no resource (" << e.what() << ").  ignoring the rest of its overrides";
      return;
    }
    table[key] = replacement;
    LOG(resources, 3) << "adding " << replacement << " to overrides for " << written;
  }
}

void ResourceManager::AddMixintos(const std::string& source, const json::Node& block,
                                  MixintoTable& table) {
  for (const json::Node& member : block) {
    const std::string& written = member.GetName();
    std::string target;
    try {
      target = ConvertToCanonicalPath(written, kJsonExtension);
    } catch (const std::exception&) {
      LOG(resources, 1) << "could not find resource for " << written
                        << " while processing mixintos for " << source << ".  ignoring.";
      continue;
    }
    if (member.GetType() == json::JSON_STRING) {
      AddMixinto(source, target, member.As<std::string>(), table);
    } else if (member.GetType() == json::JSON_ARRAY) {
      for (const json::Node& element : member) {
        if (element.GetType() != json::JSON_STRING) {
          LOG(resources, 1) << "mixintos entry " << target << " in mod " << source
                            << " holds a value that is not a string.  ignoring it";
          continue;
        }
        AddMixinto(source, target, element.As<std::string>(), table);
      }
    } else {
      LOG(resources, 1) << "mixintos entry " << target << " in mod " << source
                        << " is not a string or array.  ignoring";
    }
  }
}

void ResourceManager::AddMixinto(const std::string& source, const std::string& target,
                                 const std::string& mixin, MixintoTable& table) {
  std::string canonical;
  try {
    canonical = ConvertToCanonicalPath(mixin, kJsonExtension);
  } catch (const std::exception&) {
    LOG(resources, 1) << "could not find resource for " << mixin << " while processing mixintos for "
                      << source << ".  ignoring.";
    return;
  }
  table[target].push_back(canonical);
  LOG(resources, 3) << "adding " << canonical << " to mixins for " << target;
}

std::string ResourceManager::LookupOverride(const std::string& path) const {
  // The base table wins over the hot one.
  const auto base = baseOverrides_.find(path);
  if (base != baseOverrides_.end()) return base->second;
  const auto hot = hotOverrides_.find(path);
  return hot == hotOverrides_.end() ? std::string() : hot->second;
}

bool ResourceManager::ApplyManifest(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (std::find(appliedManifests_.begin(), appliedManifests_.end(), path) != appliedManifests_.end()) {
    return true;
  }
  json::Node manifest;
  try {
    manifest = LookupJsonInternal(path);
  } catch (const Exception& e) {
    LOG(resources, 1) << "error looking for hotloaded manifest " << path << ": " << e.what();
    return false;
  }
  appliedManifests_.push_back(path);
  canonicalPaths_.clear();
  ClearJsonCache();
  AddOverrides(path, ObjectBlock(manifest, "overrides", path), hotOverrides_);
  AddMixintos(path, ObjectBlock(manifest, "mixintos", path), hotMixintos_);
  return true;
}

}  // namespace veldrin::res
