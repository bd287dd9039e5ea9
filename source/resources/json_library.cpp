#include "resources/json_library.h"

#include <algorithm>
#include <optional>
#include <string_view>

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
constexpr size_t kKeptTextBytes = 64 * 1024;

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

template <typename Rewrite>
std::optional<json::Node> Rewritten(const json::Node& node, const Rewrite& rewrite);

// The container `node` with its children from `first` on rewritten, or
// nothing when none of them changes. The other children stay shared.
template <typename Rewrite>
std::optional<json::Node> RewrittenFrom(const json::Node& node, unsigned first,
                                        const Rewrite& rewrite) {
  std::optional<json::Node> rebuilt;
  const json::Node* children = node.begin();
  const unsigned size = node.GetSize();
  for (unsigned i = first; i < size; ++i) {
    std::optional<json::Node> changed = Rewritten(children[i], rewrite);
    if (changed && !rebuilt) {
      rebuilt.emplace(node.GetType());
      rebuilt->SetName(node.GetName());
      for (unsigned before = 0; before < i; ++before) rebuilt->AppendChild(children[before]);
    }
    if (rebuilt) rebuilt->AppendChild(changed ? std::move(*changed) : children[i]);
  }
  return rebuilt;
}

// `node` with every string inside it replaced by `rewrite` of it, or
// nothing when no string changes. Only the containers on the way to a
// changed string are rebuilt; every other child stays shared with `node`,
// which itself is never touched.
template <typename Rewrite>
std::optional<json::Node> Rewritten(const json::Node& node, const Rewrite& rewrite) {
  const json::NodeType type = node.GetType();
  if (type == json::JSON_STRING) {
    const std::string value = node.As<std::string>();
    const std::string rewritten = rewrite(value);
    if (rewritten == value) return std::nullopt;
    json::Node changed = node;
    changed.SetValue(rewritten);
    return changed;
  }
  if (type != json::JSON_ARRAY && type != json::JSON_NODE) return std::nullopt;
  return RewrittenFrom(node, 0, rewrite);
}

// Relative paths ("file(...)") in the strings of the file `canonical`,
// resolved as the parse reads them.
class RelativePaths : public json::StringRewrite {
 public:
  explicit RelativePaths(const std::string& canonical) : resolver_(canonical) {}

  // What PathResolver::ExpandPath does without aliases, on the parser's
  // view of the string.
  bool Rewrite(std::string_view value, std::string& replacement) override {
    const std::optional<std::string_view> inner = MatchRelativeForm(value);
    if (!inner) return false;
    resolver_.Resolve(*inner, replacement);
    return replacement != value;
  }

 private:
  const RelativePathResolver resolver_;
};

std::string CycleText(const std::vector<std::string>& building, const std::string& path) {
  std::string text = "Its mixins lead back to it: ";
  auto start = std::find(building.begin(), building.end(), path);
  for (auto step = start; step != building.end(); ++step) text += *step + " -> ";
  return text + path;
}

}  // namespace

JsonLibrary::JsonLibrary(const ModSet& mods, PathResolver& paths) : mods_(mods), paths_(paths) {}

JsonLibrary::~JsonLibrary() {
  cache_.clear();
  built_.clear();
}

std::shared_ptr<const json::Node> JsonLibrary::Lookup(const std::string& path) {
  if (const auto cached = cache_.find(path); cached != cache_.end()) return cached->second;

  std::string canonical;
  try {
    canonical = paths_.ConvertToCanonicalPath(path, kJsonExtension);
  } catch (const std::exception& e) {
    LOG(resources, 3) << "Could not look up json for path " << path << ": " << e.what();
    throw;
  }
  // Most lookups are spelled canonically already: one search has missed.
  const bool spelledCanonically = canonical == path;
  if (const auto cached = spelledCanonically ? cache_.end() : cache_.find(canonical);
      cached != cache_.end()) {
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
  if (!spelledCanonically) cache_.emplace(canonical, document);
  built_.push_back(document);
  return document;
}

// Documents built one after another lie one after another in the heap, and
// the table's order is random: freed in the table's order, nearly every
// node they hold would be a cache miss. A cleared cache fills again with
// the same lookups, so the table keeps its room: clearing a large one
// would free it and the refill would grow it anew, rehashing every key.
void JsonLibrary::Clear() {
  const size_t filled = cache_.size();
  cache_.clear();
  cache_.reserve(filled);
  built_.clear();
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
  paths_.ReadCanonicalResource(canonical, text_);
  json::Node document;
  std::string error;
  RelativePaths relativePaths(canonical);
  const bool parsed = json::Node::Parse(text_, document, error, relativePaths);
  // A rare large file does not keep its room for the rest.
  if (text_.capacity() > kKeptTextBytes) std::string().swap(text_);
  if (!parsed) {
    const std::string message = "Error reading file " + canonical + ":\n\n" + error;
    LOG(resources, 1) << message;
    throw core::Exception(message);
  }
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
            canonical,
            "This file has a mixin that references itself. This will create an infinite loop!");
      }
      ApplyMixin(mixin, node, MERGE_MIXIN, canonical);
    } else if (mixins.GetType() == json::JSON_ARRAY) {
      for (const json::Node& mixin : mixins) {
        ApplyMixin(mixin.As<std::string>(), node, MERGE_MIXIN, canonical);
      }
    } else {
      throw json::InvalidJson(
          "invalid json node type in mixin. Mixins must be a string or an array.");
    }
  }
  for (const std::string& source : mods_.GetMixintos(canonical)) {
    if (source == canonical) {
      throw InvalidResourceException(
          canonical,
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
  // The caller's node may share its parts, and an alias may fail half way:
  // the node changes only once every string is rewritten.
  std::optional<json::Node> rewritten = Rewritten(node, [&](const std::string& value) {
    return paths_.ExpandPath(value, base, expandAliases);
  });
  if (rewritten) node = std::move(*rewritten);
}

size_t JsonLibrary::GetTableBytes() const { return detail::KeyBytes(cache_); }

size_t JsonLibrary::GetDocumentBytes() const {
  size_t bytes = 0;
  for (const auto& [path, document] : cache_) bytes += document->GetMemoryUsage();
  return bytes;
}

}  // namespace veldrin::res
