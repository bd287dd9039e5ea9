/*
 * Turns a spelled path into a module file in steps: a relative form or alias is expanded, the
 * first part picks the module, the rest is checked inside it, and overrides then replace the
 * result until none applies. Script paths take a shorter way that checks the module for the
 * source, then for the compiled file. Failures leave by exception before the cache is written, so
 * only successes are remembered. Cached answers reflect the overrides of their time, so Clear has
 * to run when the overrides change.
 */
#include "resources/path_resolver.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.h"
#include "lib/json/kind_name.h"
#include "resources/detail/memory_bytes.h"
#include "resources/exception.h"
#include "resources/resource_path.h"

namespace veldrin::res {
namespace {

// The size test comes first because the subtraction is unsigned: with a text shorter than the
// suffix it would wrap around to a huge position.
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

PathResolver::PathResolver(const ModSet& mods, ModSet::ManifestLookup manifestOf)
    : mods_(mods), manifestOf_(std::move(manifestOf)) {}

std::string PathResolver::ConvertToCanonicalPath(const std::string& path,
                                                 const char* defaultExtension) {
  // Made for every conversion, cached or not: one allocation.
  static const char kExtensionMark[] = ":ext=";
  // The extension is part of the key because it can change the answer: "m/jobs" with ".json" is
  // stored as "m/jobs:ext=.json", apart from plain "m/jobs".
  std::string key;
  key.reserve(path.size() +
              (defaultExtension ? sizeof(kExtensionMark) - 1 + std::strlen(defaultExtension) : 0));
  key += path;
  if (defaultExtension) key.append(kExtensionMark).append(defaultExtension);
  if (const auto cached = canonicalPaths_.find(key); cached != canonicalPaths_.end()) {
    return cached->second;
  }

  const std::string expanded = ExpandPath(path, ".", true);
  std::string moduleName;
  std::vector<std::string> components;
  SplitModulePath(expanded, moduleName, components);
  const IModule* module = mods_.FindModule(moduleName);
  if (!module) throw InvalidFilePath(expanded);

  bool found = module->CheckFilePath(components);
  if (!found && defaultExtension && !components.empty()) {
    // A folder names the file inside it that is named like the folder.
    components.push_back(components.back() + defaultExtension);
    found = module->CheckFilePath(components);
    // Undone so that the overrides are asked for the path as given: for "m/jobs/cut" with ".json",
    // "jobs/cut/cut.json" was tried, but "m/jobs/cut" is looked up.
    if (!found) components.pop_back();
  }
  std::string candidate = moduleName + "/" + JoinPath(components);
  if (!found) {
    const std::string replacement = mods_.LookupOverride(candidate);
    if (replacement.empty()) throw InvalidFilePath(expanded);
    LOG(resources, 3) << "overriding path " << expanded << " with " << replacement;
    candidate = replacement;
  }
  // Runs for files that exist too, so an override wins over them. The final replacement is not
  // checked for existence here; a missing one fails on opening.
  FollowOverrides(expanded, candidate);
  // Written by key, not through an iterator kept from above: expanding an alias calls the manifest
  // lookup, which may convert paths and so grow this table.
  canonicalPaths_[key] = candidate;
  return candidate;
}

// A replacement that another mod overrides again is replaced in its turn, to
// the end of the chain; a chain that comes back is no file at all.
void PathResolver::FollowOverrides(const std::string& expanded, std::string& candidate) const {
  std::vector<std::string> chain;
  for (;;) {
    std::string replacement = mods_.LookupOverride(candidate);
    // A path that overrides itself counts as the end of the chain, not as a loop.
    if (replacement.empty() || replacement == candidate) return;
    // Seeded at the first replacement, so a path without overrides allocates no list. With a to b,
    // b to c and c to a, the chain holds a, b, c when a turns up again and the throw follows.
    if (chain.empty()) chain.push_back(candidate);
    if (std::find(chain.begin(), chain.end(), replacement) != chain.end()) {
      std::string steps;
      for (const std::string& step : chain) steps += step + " -> ";
      steps += replacement;
      LOG(resources, 1) << "the overrides of " << expanded
                        << " lead back to where they began: " << steps << ".  it names no file";
      const std::string text = "Its overrides lead back to where they began: " + steps;
      throw InvalidResourceException(expanded, text);
    }
    LOG(resources, 3) << "overriding path " << expanded << " with " << replacement;
    chain.push_back(replacement);
    candidate = std::move(replacement);
  }
}

std::string PathResolver::GetScriptPath(const std::string& path) {
  if (const auto cached = canonicalPaths_.find(path); cached != canonicalPaths_.end()) {
    return cached->second;
  }
  const std::string expanded = ExpandPath(path, ".", true);
  // Tested after expansion, so an alias passes when its value ends with ".lua".
  if (!EndsWith(expanded, ".lua")) throw std::logic_error("expected script path to end with .lua");
  std::string moduleName;
  std::vector<std::string> components;
  SplitModulePath(expanded, moduleName, components);
  const IModule* module = mods_.FindModule(moduleName);
  if (!module) throw InvalidFilePath(expanded);
  // Keeps back() below off an empty list, as when the path is a module name alone.
  if (components.empty()) throw InvalidFilePath(path);
  if (!module->CheckFilePath(components)) {
    // The source wins when both exist. Otherwise "ai/run.lua" becomes "ai/run.luac", and the
    // canonical path names the compiled file.
    components.back() += "c";  // the compiled script
    if (!module->CheckFilePath(components)) throw InvalidFilePath(path);
  }
  std::string canonical = moduleName + "/" + JoinPath(components);
  canonicalPaths_[path] = canonical;
  return canonical;
}

std::shared_ptr<std::istream> PathResolver::OpenResource(const std::string& path) {
  return OpenCanonicalResource(ConvertToCanonicalPath(path));
}

std::shared_ptr<std::istream> PathResolver::OpenCanonicalResource(const std::string& canonical) {
  std::string moduleName;
  std::vector<std::string> components;
  SplitModulePath(canonical, moduleName, components);
  IModule* module = mods_.FindModule(moduleName);
  if (!module) throw InvalidFilePath(canonical);
  std::shared_ptr<std::istream> stream = module->OpenFile(JoinPath(components));
  if (!stream) throw InvalidFilePath(canonical);
  return stream;
}

void PathResolver::ReadCanonicalResource(const std::string& canonical, std::string& bytes) {
  // SplitModulePath and JoinPath of the rest, without their lists.
  std::string moduleName, inside;
  // "m//a/b.json" yields m, an empty part, a and b.json, so module m and inside "a/b.json". The
  // last part sets start to size + 1, which ends the loop.
  for (size_t start = 0; start <= canonical.size();) {
    size_t end = canonical.find('/', start);
    if (end == std::string::npos) end = canonical.size();
    const std::string_view part = std::string_view(canonical).substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    // An empty name doubles as the sign that no module part was seen yet, which works because
    // empty parts are skipped first.
    if (moduleName.empty()) {
      moduleName = part;
      continue;
    }
    if (!inside.empty()) inside += '/';
    inside += part;
  }
  IModule* module = mods_.FindModule(moduleName);
  if (!module) throw InvalidFilePath(canonical);
  if (!module->ReadFile(inside, bytes)) throw InvalidFilePath(canonical);
}

std::string PathResolver::ExpandPath(const std::string& path, const std::string& base,
                                     bool expandAliases) {
  if (const auto inner = MatchRelativeForm(path)) return ResolveRelativePath(*inner, base);
  if (!expandAliases) return path;
  // The alias value is returned as written, not expanded again.
  if (const auto alias = MatchAliasForm(path)) return LookupAlias(alias->module, alias->alias);
  return path;
}

std::string PathResolver::LookupAlias(const std::string& module, const std::string& alias) {
  const Manifest manifest = manifestOf_(module);
  const json::Node aliases = manifest.node.Get<json::Node>("aliases", json::Node());
  // Aliases of another kind were reported when the mod loaded: none here.
  if (aliases.GetType() != json::JSON_NODE) throw InvalidAlias(module, alias);
  const json::Node::const_iterator entry = aliases.FindPath(alias);
  if (entry == aliases.end()) throw InvalidAlias(module, alias);
  // An entry of another kind is the author's slip, not a missing alias.
  if (entry->GetType() != json::JSON_STRING)
    throw InvalidAlias(module, alias, json::KindName(entry->GetType()));
  std::string value = entry->As<std::string>(std::string());
  if (value.empty()) throw InvalidAlias(module, alias, "an empty text");
  return value;
}

size_t PathResolver::GetTableBytes() const { return detail::KeyBytes(canonicalPaths_); }

size_t PathResolver::GetPathBytes() const {
  size_t bytes = 0;
  // Capacity, not length: 20 characters in a buffer with room for 31 count as 31.
  for (const auto& [key, canonical] : canonicalPaths_) bytes += canonical.capacity();
  return bytes;
}

}  // namespace veldrin::res
