// Merged JSON documents: loading, mixins, mixintos and their cache.
#include <algorithm>
#include <functional>

#include "core/exception.h"
#include "core/log.h"
#include "resources/exception.h"
#include "resources/json_tree.h"
#include "resources/mixin_merge.h"
#include "resources/resource_manager.h"
#include "resources/resource_path.h"

namespace veldrin::res {
namespace {

const char kJsonExtension[] = ".json";

// Keeps `path` on the stack of documents being built while it lives.
class BuildingScope {
 public:
  // Holds a reference, so the vector must outlive the scope.
  BuildingScope(std::vector<std::string>& building, const std::string& path) : building_(building) {
    building_.push_back(path);
  }
  // Runs on a throw as well. A path left behind by a failed load would make the next lookup of
  // that file look like a cycle.
  ~BuildingScope() { building_.pop_back(); }
  // A copy would pop the same entry a second time.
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
  // The rewrite works on this list, and a container node is assigned only at the end, once every
  // child has been visited.
  std::vector<json::Node> children(node.begin(), node.end());
  bool changed = false;
  // The call stands before `|| changed` so that it runs for every child. The other way round, the
  // first change in ["x", "y"] would stop "y" from being rewritten.
  for (json::Node& child : children) changed = RewriteStrings(child, rewrite) || changed;
  if (!changed) return false;
  json::Node rebuilt(type);
  // The new container starts without the old one's name, which is the key it has in its parent.
  rebuilt.SetName(node.GetName());
  for (json::Node& child : children) rebuilt.AppendChild(std::move(child));
  node = std::move(rebuilt);
  return true;
}

// `path` must be in `building`. With a, b, c being built and b asked for again, the text lists "b
// -> c -> b"; a is left out because it only leads into the loop.
std::string CycleText(const std::vector<std::string>& building, const std::string& path) {
  std::string text = "Its mixins lead back to it: ";
  auto start = std::find(building.begin(), building.end(), path);
  for (auto step = start; step != building.end(); ++step) text += *step + " -> ";
  return text + path;
}

}  // namespace

// The callback runs with the lock held; the mutex is recursive, so it may call the manager again
// on the same thread. Its node belongs to the cache: copy it to keep it, and be done with it
// before clearing the cache.
void ResourceManager::LookupJson(const std::string& path, const JsonCallback& callback) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  callback(LookupJsonInternal(path));
}

void ResourceManager::TryLookupJson(const std::string& path, const JsonCallback& callback) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The try covers the callback too, so a std::exception it throws is logged as a failed lookup
  // and goes no further.
  try {
    callback(LookupJsonInternal(path));
  } catch (const std::exception& e) {
    LOG(resources, 3) << "Could not look up json for path " << path << ": " << e.what();
  }
}

void ResourceManager::ClearJsonCache() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Cached documents keep the text and mixins they were built from; after this the next lookup
  // reads the files again.
  jsonCache_.clear();
}

json::Node ResourceManager::GetLoadedManifests() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  json::Node manifests;
  for (const std::string& path : appliedManifests_) {
    try {
      // The lookup throws before anything is appended, so a failing manifest is simply absent from
      // the result.
      AppendMember(manifests, path, LookupJsonInternal(path));
    } catch (const std::exception&) {
      // The lookup has logged why.
    }
  }
  return manifests;
}

// Searches by the spelling asked for, then by canonical path, and builds only when both miss. The
// caller must hold the lock, and the returned reference lasts only as long as the cache entry.
const json::Node& ResourceManager::LookupJsonInternal(const std::string& path) {
  if (const auto cached = jsonCache_.find(path); cached != jsonCache_.end()) return *cached->second;

  std::string canonical;
  try {
    canonical = ConvertToCanonicalPath(path, kJsonExtension);
  } catch (const std::exception& e) {
    LOG(resources, 3) << "Could not look up json for path " << path << ": " << e.what();
    throw;
  }
  // Another spelling may have built this document already. Storing it under `path` too lets the
  // next such lookup end at the first search.
  if (const auto cached = jsonCache_.find(canonical); cached != jsonCache_.end()) {
    std::shared_ptr<const json::Node> document = cached->second;
    jsonCache_.emplace(path, document);
    return *document;
  }
  // A document whose mixins reach it again would be built without end.
  if (std::find(building_.begin(), building_.end(), canonical) != building_.end()) {
    throw InvalidResourceException(canonical, CycleText(building_, canonical));
  }
  std::shared_ptr<const json::Node> document;
  {
    // Loading comes back to this method for each mixin, so the path must be on the stack before
    // LoadJsonFile starts.
    BuildingScope scope(building_, canonical);
    document = std::make_shared<const json::Node>(LoadJsonFile(canonical));
  }
  // Reached only when the load succeeded, so a failed build is tried afresh next time. When `path`
  // is already canonical, the second emplace finds the key taken and does nothing.
  jsonCache_.emplace(path, document);
  jsonCache_.emplace(canonical, document);
  return *document;
}

json::Node ResourceManager::LoadJsonFile(const std::string& canonical) {
  const std::shared_ptr<std::istream> stream = OpenCanonicalResource(canonical);
  json::Node document;
  std::string error;
  if (!json::Node::Parse(*stream, document, error)) {
    const std::string message = "Error reading file " + canonical + ":\n\n" + error;
    LOG(resources, 1) << message;
    throw core::Exception(message);
  }
  // Must come before the mixins: ApplyMixin is given no base to resolve a relative entry of
  // "mixins" against. Merged-in documents come from the lookup, with their paths already resolved
  // against their own files.
  ExpandJsonPaths(canonical, document, false);
  ApplyAllMixins(canonical, document);
  return document;
}

void ResourceManager::ApplyAllMixins(const std::string& canonical, json::Node& node) {
  LOG(resources, 5) << "node " << canonical << " pre-all-mixins: " << node.WriteFormatted();
  if (node.GetType() == json::JSON_NODE && HasPath(node, "mixins")) {
    // A copy: merging changes the node's own "mixins" member.
    const json::Node mixins = node.Get<json::Node>("mixins");
    if (mixins.GetType() == json::JSON_STRING) {
      const std::string mixin = mixins.As<std::string>();
      // Catches just this one spelling: for "m/a.json", the mixin "/m/a.json". Other spellings and
      // longer loops are stopped by the building_ check in LookupJsonInternal.
      if (mixin == "/" + canonical) {
        throw InvalidResourceException(
            canonical, "This file has a mixin that references itself. This will create an infinite loop!");
      }
      ApplyMixin(mixin, node, MERGE_MIXIN, canonical);
    } else if (mixins.GetType() == json::JSON_ARRAY) {
      // Applied in list order, each mixin onto the result of those before it.
      for (const json::Node& mixin : mixins) {
        ApplyMixin(mixin.As<std::string>(), node, MERGE_MIXIN, canonical);
      }
    } else {
      throw json::InvalidJson("invalid json node type in mixin. Mixins must be a string or an array.");
    }
  }
  // Mixintos come after the file's own mixins, and a file listed in both tables gets the hot ones
  // first.
  for (const MixintoTable* table : {&hotMixintos_, &baseMixintos_}) {
    const auto found = table->find(canonical);
    if (found == table->end()) continue;
    // A copy, so the loop does not lean on the table entry while ApplyMixin runs nested lookups.
    const std::vector<std::string> sources = found->second;
    for (const std::string& source : sources) {
      // Sources are compared without the leading slash that the mixin check above expects.
      if (source == canonical) {
        throw InvalidResourceException(canonical,
                                       "This file is in a manifest's mixintos that references itself. "
                                       "This will create an infinite loop!");
      }
      ApplyMixin(source, node, MERGE_MIXINTO, canonical);
    }
  }
  LOG(resources, 5) << "node " << canonical << " post-all-mixins: " << node.WriteFormatted();
}

void ResourceManager::ApplyMixin(const std::string& mixin, json::Node& node, MergeMode mode,
                                 const std::string& canonical) {
  std::string uri = mixin;
  // Outside the try below, so a failing alias lookup keeps its own error.
  if (const auto alias = MatchAliasForm(mixin)) uri = LookupAlias(alias->module, alias->alias);
  std::shared_ptr<const json::Node> mixinNode;
  try {
    const json::Node& found = LookupJsonInternal(uri);
    // Copies the node out of the cache, so the merge does not depend on the entry staying there.
    mixinNode = std::make_shared<const json::Node>(found);
  } catch (const InvalidFilePath&) {
    // Names the mixin as the file spells it, not the path an alias led to. A bad path deeper down
    // is renamed at each level on the way out, so the error ends up naming the outermost mixin.
    throw InvalidFilePath(mixin);
  }
  LOG(resources, 7) << "node pre-mixin: " << node.WriteFormatted();
  LOG(resources, 7) << "mixing with (mixin:" << mixin << " uri:" << uri
                    << ") : " << mixinNode->WriteFormatted();
  MergeMixinNode(node, *mixinNode, mode, canonical);
  LOG(resources, 7) << "node post-mixin: " << node.WriteFormatted();
}

void ResourceManager::ExpandJsonPaths(const std::string& base, json::Node& node, bool expandAliases) {
  // `node` is left as it was when no string changes.
  RewriteStrings(node, [&](const std::string& value) { return ExpandPath(value, base, expandAliases); });
}

}  // namespace veldrin::res
