#include "resources/zip_module.h"

#include <algorithm>
#include <sstream>

#include <Poco/Exception.h>
#include <Poco/StreamCopier.h>
#include <Poco/Zip/ZipStream.h>

#include "resources/resource_path.h"

namespace veldrin::res {
namespace {

constexpr std::size_t kCopyBufferSize = 8192;

bool HasParentStep(const std::vector<std::string>& components) {
  return std::find(components.begin(), components.end(), "..") != components.end();
}

}  // namespace

ZipModule::ZipModule(std::string name, const std::filesystem::path& archive)
    : stream_(archive, std::ios::in | std::ios::binary), name_(std::move(name)) {
  if (!stream_.is_open()) throw Poco::OpenFileException(archive.string());
  archive_ = std::make_unique<Poco::Zip::ZipArchive>(stream_);
}

bool ZipModule::CheckFilePath(const std::vector<std::string>& components) const {
  if (components.empty() || HasParentStep(components)) return false;
  const auto header = archive_->findHeader(name_ + "/" + JoinPath(components));
  return header != archive_->headerEnd() && !header->second.isDirectory();
}

std::shared_ptr<std::istream> ZipModule::OpenFile(const std::string& path) {
  if (HasParentStep(SplitPath(path))) return {};
  const auto header = archive_->findHeader(name_ + "/" + path);
  if (header == archive_->headerEnd() || header->second.isDirectory()) return {};
  // The previous read may have left the shared stream at its end.
  stream_.clear();
  Poco::Zip::ZipInputStream entry(stream_, header->second, true);
  auto copy = std::make_shared<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
  Poco::StreamCopier::copyStream(entry, *copy, kCopyBufferSize);
  stream_.clear();
  copy->seekg(0);
  return copy;
}

}  // namespace veldrin::res
