#include "resources/resource_path.h"

namespace veldrin::res {
namespace {

bool HasLineTerminator(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.emplace_back(path, start, end - start);
    start = end + 1;
  }
  return parts;
}

void SplitModulePath(const std::string& path, std::string& moduleName,
                     std::vector<std::string>& components) {
  components = SplitPath(path);
  moduleName.clear();
  if (components.empty()) return;
  moduleName = std::move(components.front());
  components.erase(components.begin());
}

std::optional<AliasForm> MatchAliasForm(const std::string& path) {
  const size_t colon = path.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == path.size()) return std::nullopt;
  if (path.find_first_of("\\/") != std::string::npos) return std::nullopt;
  return AliasForm{path.substr(0, colon), path.substr(colon + 1)};
}

std::optional<std::string> MatchRelativeForm(const std::string& path) {
  static const std::string kPrefix = "file(";
  if (path.size() < kPrefix.size() + 1 || path.compare(0, kPrefix.size(), kPrefix) != 0 ||
      path.back() != ')') {
    return std::nullopt;
  }
  std::string inner = path.substr(kPrefix.size(), path.size() - kPrefix.size() - 1);
  if (HasLineTerminator(inner)) return std::nullopt;
  return inner;
}

std::string ResolveRelativePath(const std::string& inner, const std::string& base) {
  const std::vector<std::string> baseParts = SplitPath(base);
  std::vector<std::string> parts;
  if (!inner.empty() && inner.front() == '/') {
    if (!baseParts.empty()) parts.push_back(baseParts.front());
  } else if (!baseParts.empty()) {
    parts.assign(baseParts.begin(), baseParts.end() - 1);
  }
  // Surplus ".." stay at the front: the result then names no module.
  size_t escaped = 0;
  for (const std::string& part : SplitPath(inner)) {
    if (part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
    } else if (parts.size() > escaped) {
      parts.pop_back();
    } else {
      parts.push_back("..");
      ++escaped;
    }
  }
  return "/" + JoinPath(parts);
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
