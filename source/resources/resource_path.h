#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldrin::res {

// The parts of a "/"-separated path; leading, doubled and trailing "/"
// give no empty parts.
std::vector<std::string> SplitPath(const std::string& path);

// The first part is the module name, the rest lie inside the module. A path
// without parts gives an empty name.
void SplitModulePath(const std::string& path, std::string& moduleName,
                     std::vector<std::string>& components);

struct AliasForm {
  std::string module;
  std::string alias;
};

// "module:alias": a module name without ':', '\' or '/', then an alias name
// without '\' or '/' (it may hold further colons and dots).
std::optional<AliasForm> MatchAliasForm(const std::string& path);

// "file(inner)": the inner path, everything between "file(" and the last ')'
// (a view into `path`).
std::optional<std::string_view> MatchRelativeForm(std::string_view path);

// The absolute path (with a leading "/") that `inner` names when written in
// the file `base`: relative to its folder, or to its module when `inner`
// begins with "/". ".." beyond the start is kept in the result, so such a
// path names no module and never reaches outside the mods.
std::string ResolveRelativePath(std::string_view inner, std::string_view base);
// The same into `resolved` (which neither view may point into), reusing its
// storage.
void ResolveRelativePath(std::string_view inner, std::string_view base, std::string& resolved);

// ResolveRelativePath for the many relative paths of one file: the file's
// folder is joined once, and an inner path of plain parts is appended to it.
class RelativePathResolver {
 public:
  // `base` must outlive the resolver.
  explicit RelativePathResolver(std::string_view base);

  // ResolveRelativePath(inner, base, resolved).
  void Resolve(std::string_view inner, std::string& resolved) const;

 private:
  std::string_view base_;
  std::string folder_;  // "/" and the folder's parts joined, or "" without any
};

std::string JoinPath(const std::vector<std::string>& components);

}  // namespace veldrin::res
