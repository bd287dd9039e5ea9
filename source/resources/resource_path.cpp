#include "resources/resource_path.h"

#include <algorithm>
#include <string_view>

#include <absl/container/inlined_vector.h>

namespace veldrin::res {
namespace {

bool HasLineTerminator(std::string_view text) {
  return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos;
}

// Calls `visit` with each part of a "/"-separated path, leaving out the
// empty ones.
template <typename Visit>
void ForEachPart(std::string_view path, const Visit& visit) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) visit(path.substr(start, end - start));
    start = end + 1;
  }
}

// No empty part, no "." or "..", and not from the module's root: appended
// as it is written.
bool IsPlainRelative(std::string_view inner) {
  if (inner.empty() || inner.front() == '/' || inner.back() == '/') return false;
  size_t start = 0;
  while (start <= inner.size()) {
    size_t end = inner.find('/', start);
    if (end == std::string_view::npos) end = inner.size();
    const std::string_view part = inner.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  ForEachPart(path, [&](std::string_view part) { parts.emplace_back(part); });
  return parts;
}

void SplitModulePath(const std::string& path, std::string& moduleName,
                     std::vector<std::string>& components) {
  components = SplitPath(path);
  moduleName.clear();
  if (components.empty()) return;
  moduleName = std::move(components.front());
  components.erase(components.begin());
  // "a/./b" is the file "a/b", which the module opens alike: one name for
  // it, so that its overrides and mixintos and its cached document are
  // found. A module named "." stays what it is: no module.
  components.erase(std::remove(components.begin(), components.end(), "."), components.end());
}

std::optional<AliasForm> MatchAliasForm(const std::string& path) {
  const size_t colon = path.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == path.size()) return std::nullopt;
  if (path.find_first_of("\\/") != std::string::npos) return std::nullopt;
  return AliasForm{path.substr(0, colon), path.substr(colon + 1)};
}

std::optional<std::string_view> MatchRelativeForm(std::string_view path) {
  static constexpr std::string_view kPrefix = "file(";
  if (path.size() < kPrefix.size() + 1 || path.compare(0, kPrefix.size(), kPrefix) != 0 ||
      path.back() != ')') {
    return std::nullopt;
  }
  const std::string_view inner = path.substr(kPrefix.size(), path.size() - kPrefix.size() - 1);
  if (HasLineTerminator(inner)) return std::nullopt;
  return inner;
}

std::string ResolveRelativePath(std::string_view inner, std::string_view base) {
  std::string resolved;
  ResolveRelativePath(inner, base, resolved);
  return resolved;
}

void ResolveRelativePath(std::string_view inner, std::string_view base, std::string& resolved) {
  // Views into `base` and `inner`: nothing is copied until the result.
  absl::InlinedVector<std::string_view, 16> parts;
  const bool fromModule = !inner.empty() && inner.front() == '/';
  ForEachPart(base, [&](std::string_view part) {
    if (!fromModule || parts.empty()) parts.push_back(part);
  });
  // The folder of the file: its module, or everything before its name.
  if (!fromModule && !parts.empty()) parts.pop_back();
  // Surplus ".." stay at the front: the result then names no module.
  size_t escaped = 0;
  ForEachPart(inner, [&](std::string_view part) {
    if (part == ".") return;
    if (part != "..") {
      parts.push_back(part);
    } else if (parts.size() > escaped) {
      parts.pop_back();
    } else {
      parts.push_back(part);
      ++escaped;
    }
  });
  size_t length = 1 + (parts.empty() ? 0 : parts.size() - 1);
  for (std::string_view part : parts) length += part.size();
  resolved.clear();
  resolved.reserve(length);
  resolved += '/';
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) resolved += '/';
    resolved += parts[i];
  }
}

RelativePathResolver::RelativePathResolver(std::string_view base) : base_(base) {
  std::string_view last;
  ForEachPart(base, [&](std::string_view part) {
    if (!last.empty()) folder_.append(1, '/').append(last);
    last = part;
  });
}

void RelativePathResolver::Resolve(std::string_view inner, std::string& resolved) const {
  if (!IsPlainRelative(inner)) {
    ResolveRelativePath(inner, base_, resolved);
    return;
  }
  resolved.clear();
  resolved.reserve(folder_.size() + 1 + inner.size());
  resolved += folder_;
  resolved += '/';
  resolved += inner;
}

std::string JoinPath(const std::vector<std::string>& components) {
  std::string joined;
  for (const std::string& component : components) {
    if (!joined.empty()) joined += '/';
    joined += component;
  }
  return joined;
}

}  // namespace veldrin::res
