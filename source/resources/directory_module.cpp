#include "resources/directory_module.h"

#include <fstream>
#include <system_error>

#include "resources/resource_path.h"

namespace veldrin::res {
namespace {

bool IsSafeComponent(const std::string& component) {
  return !component.empty() && component != ".." &&
         component.find('/') == std::string::npos && component.find('\0') == std::string::npos;
}

// True when `path` (which exists) resolves to a place below `root`, so a
// link inside a mod cannot reach files outside it.
bool ResolvesInside(const std::filesystem::path& root, const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path realRoot = std::filesystem::canonical(root, error);
  if (error) return false;
  const std::filesystem::path realPath = std::filesystem::canonical(path, error);
  if (error) return false;
  auto rootPart = realRoot.begin();
  auto pathPart = realPath.begin();
  for (; rootPart != realRoot.end(); ++rootPart, ++pathPart) {
    if (pathPart == realPath.end() || *pathPart != *rootPart) return false;
  }
  return true;
}

}  // namespace

DirectoryModule::DirectoryModule(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path DirectoryModule::Compose(const std::vector<std::string>& components) const {
  std::filesystem::path path = root_;
  for (const std::string& component : components) {
    if (!IsSafeComponent(component)) return {};
    path /= component;
  }
  return path;
}

bool DirectoryModule::CheckFilePath(const std::vector<std::string>& components) const {
  const std::filesystem::path path = Compose(components);
  if (path.empty()) return false;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) {
    if (status.type() == std::filesystem::file_type::not_found) return false;
    throw std::filesystem::filesystem_error("cannot query file status", path, error);
  }
  return std::filesystem::is_regular_file(status) && ResolvesInside(root_, path);
}

std::shared_ptr<std::istream> DirectoryModule::OpenFile(const std::string& path) {
  const std::filesystem::path file = Compose(SplitPath(path));
  if (file.empty()) return {};
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error) || !ResolvesInside(root_, file)) return {};
  auto stream = std::make_shared<std::ifstream>(file, std::ios::in | std::ios::binary);
  if (!stream->is_open()) return {};
  return stream;
}

}  // namespace veldrin::res
