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

}  // namespace

DirectoryModule::DirectoryModule(std::filesystem::path root) : root_(std::move(root)) {}

bool DirectoryModule::ResolvesInside(const std::filesystem::path& path) const {
  std::error_code error;
  if (realRoot_.empty()) {
    realRoot_ = std::filesystem::canonical(root_, error);
    if (error) {
      realRoot_.clear();
      return false;
    }
  }
  const std::filesystem::path realPath = std::filesystem::canonical(path, error);
  if (error) return false;
  auto rootPart = realRoot_.begin();
  auto pathPart = realPath.begin();
  for (; rootPart != realRoot_.end(); ++rootPart, ++pathPart) {
    if (pathPart == realPath.end() || *pathPart != *rootPart) return false;
  }
  return true;
}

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
  return std::filesystem::is_regular_file(status) && ResolvesInside(path);
}

std::shared_ptr<std::istream> DirectoryModule::OpenFile(const std::string& path) {
  const std::filesystem::path file = Compose(SplitPath(path));
  if (file.empty()) return {};
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error) || !ResolvesInside(file)) return {};
  auto stream = std::make_shared<std::ifstream>(file, std::ios::in | std::ios::binary);
  if (!stream->is_open()) return {};
  return stream;
}

}  // namespace veldrin::res
