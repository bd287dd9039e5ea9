#include "resources/json_library.h"

#include <algorithm>
#include <functional>

#include "core/exception.h"
#include "core/log.h"
#include "resources/detail/memory_bytes.h"
#include "resources/exception.h"
#include "resources/mixin_merge.h"
#include "resources/mod_set.h"
#include "resources/path_resolver.h"
#include "resources/resource_path.h"

namespace veldrin::res {
namespace {

const char kJsonExtension[] = ".json";

// Keeps `path` on the stack of documents being built while it lives.
class BuildingScope {
 public:
  BuildingScope(std::vector<std::string>& building, const std::string& path) : building_(building) {
    building_.push_back(path);
  }
  ~BuildingScope() { building_.pop_back(); }
  BuildingScope(const BuildingScope&) = delete;
  BuildingScope& operator=(const BuildingScope&) = delete;

 private:
  std::vector<std::string>& building_;
};

// Replaces every string inside `node` by `rewrite` of it; true when any
// changed. Containers are rebuilt only then.
bool RewriteStrings(json::Node& node, const std::function<std::string(const std::string&)>& rewrite) {
  const json::NodeType type = node.GetType();
  if (type == json::JSON_STRING) {
    const std::string value = node.As<std::string>();
    const std::string rewritten = rewrite(value);
    if (rewritten == value) return false;
    node.SetValue(rewritten);
    return true;
  }
  if (type != json::JSON_ARRAY && type != json::JSON_NODE) return false;
  std::vector<json::Node> children(node.begin(), node.end());
  bool changed = false;
  for (json::Node& child : children) changed = RewriteStrings(child, rewrite) || changed;
  if (!changed) return false;
  json::Node rebuilt(type);
  rebuilt.SetName(node.GetName());
  for (json::Node& child : children) rebuilt.AppendChild(std::move(child));
  node = std::move(rebuilt);
  return true;
}

std::string CycleText(const std::vector<std::string>& building, const std::string& path) {
  std::string text = "Its mixins lead back to it: ";
  auto start = std::find(building.begin(), building.end(), path);
  for (auto step = start; step != building.end(); ++step) text += *step + " -> ";
  return text + path;
}

}  // namespace

JsonLibrary::JsonLibrary(const ModSet& mods, PathResolver& paths) : mods_(mods), paths_(paths) {}

std::shared_ptr<const json::Node> JsonLibrary::Lookup(const std::string& path) {
  if (const auto cached = cache_.find(path); cached != cache_.end()) return cached->second;

  std::string canonical;
  try {
    canonical = paths_.ConvertToCanonicalPath(path, kJsonExtension);
  } catch (const std::exception& e) {
    LOG(resources, 3) << "Could not look up json for path " << path << ": " << e.what();
    throw;
  }
  if (const auto cached = cache_.find(canonical); cached != cache_.end()) {
    std::shared_ptr<const json::Node> document = cached->second;
    cache_.emplace(path, document);
    return document;
  }
  // A document whose mixins reach it again would be built without end.
  if (std::find(building_.begin(), building_.end(), canonical) != building_.end()) {
    throw InvalidResourceException(canonical, CycleText(building_, canonical));
  }
  std::shared_ptr<const json::Node> document;
  {
    BuildingScope scope(building_, canonical);
    document = std::make_shared<const json::Node>(LoadJsonFile(canonical));
  }
  cache_.emplace(path, document);
  cache_.emplace(canonical, document);
  return document;
}

Manifest JsonLibrary::GetManifest(const std::string& module) {
  try {
    return Manifest{*Lookup(module + "/manifest.json"), module};
  } catch (const Exception& e) {
    LOG(resources, 1) << "error looking for manifest in " << module << ": " << e.what();
    return Manifest{json::Node(), module};
  }
}

json::Node JsonLibrary::GetManifests(const std::vector<std::string>& modules) {
  json::Node manifests;
  for (const std::string& name : modules) {
    json::Node manifest;
    try {
      manifest = GetManifest(name).node;
    } catch (const std::exception&) {
      manifest = json::Node();
    }
    manifest.SetName(name);
    manifests.AppendChild(std::move(manifest));
  }
  return manifests;
}

json::Node JsonLibrary::GetDocuments(const std::vector<std::string>& paths) {
  json::Node documents;
  for (const std::string& path : paths) {
    json::Node document;
    try {
      document = *Lookup(path);
    } catch (const std::exception&) {
      continue;  // the lookup has logged why
    }
    document.SetName(path);
    documents.AppendChild(std::move(document));
  }
  return documents;
}

json::Node JsonLibrary::LoadJsonFile(const std::string& canonical) {
  const std::shared_ptr<std::istream> stream = paths_.OpenCanonicalResource(canonical);
  json::Node document;
  std::string error;
  if (!json::Node::Parse(*stream, document, error)) {
    const std::string message = "Error reading file " + canonical + ":\n\n" + error;
    LOG(resources, 1) << message;
    throw core::Exception(message);
  }
  ExpandJsonPaths(canonical, document, false);
  ApplyAllMixins(canonical, document);
  return document;
}

void JsonLibrary::ApplyAllMixins(const std::string& canonical, json::Node& node) {
  LOG(resources, 5) << "node " << canonical << " pre-all-mixins: " << node.WriteFormatted();
  const json::Node* own = node.GetType() == json::JSON_NODE ? node.FindMember("mixins") : nullptr;
  if (own) {
    // A copy: merging changes the node's own "mixins" member.
    const json::Node mixins = *own;
    if (mixins.GetType() == json::JSON_STRING) {
      const std::string mixin = mixins.As<std::string>();
      if (mixin == "/" + canonical) {
        throw InvalidResourceException(
            canonical, "This file has a mixin that references itself. This will create an infinite loop!");
      }
      ApplyMixin(mixin, node, MERGE_MIXIN, canonical);
    } else if (mixins.GetType() == json::JSON_ARRAY) {
      for (const json::Node& mixin : mixins) {
        ApplyMixin(mixin.As<std::string>(), node, MERGE_MIXIN, canonical);
      }
    } else {
      throw json::InvalidJson("invalid json node type in mixin. Mixins must be a string or an array.");
    }
  }
  for (const std::string& source : mods_.GetMixintos(canonical)) {
    if (source == canonical) {
      throw InvalidResourceException(canonical,
                                     "This file is in a manifest's mixintos that references itself. "
                                     "This will create an infinite loop!");
    }
    ApplyMixin(source, node, MERGE_MIXINTO, canonical);
  }
  LOG(resources, 5) << "node " << canonical << " post-all-mixins: " << node.WriteFormatted();
}

void JsonLibrary::ApplyMixin(const std::string& mixin, json::Node& node, MergeMode mode,
                             const std::string& canonical) {
  std::string uri = mixin;
  if (const auto alias = MatchAliasForm(mixin)) {
    uri = paths_.LookupAlias(alias->module, alias->alias);
  }
  std::shared_ptr<const json::Node> mixinNode;
  try {
    mixinNode = Lookup(uri);
  } catch (const InvalidFilePath&) {
    throw InvalidFilePath(mixin);
  }
  LOG(resources, 7) << "node pre-mixin: " << node.WriteFormatted();
  LOG(resources, 7) << "mixing with (mixin:" << mixin << " uri:" << uri
                    << ") : " << mixinNode->WriteFormatted();
  MergeMixinNode(node, *mixinNode, mode, canonical);
  LOG(resources, 7) << "node post-mixin: " << node.WriteFormatted();
}

void JsonLibrary::ExpandJsonPaths(const std::string& base, json::Node& node, bool expandAliases) {
  RewriteStrings(node, [&](const std::string& value) {
    return paths_.ExpandPath(value, base, expandAliases);
  });
}

size_t JsonLibrary::GetTableBytes() const { return detail::KeyBytes(cache_); }

size_t JsonLibrary::GetDocumentBytes() const {
  size_t bytes = 0;
  for (const auto& [path, document] : cache_) bytes += document->GetMemoryUsage();
  return bytes;
}

}  // namespace veldrin::res
