#include "resources/zip_module.h"

#include <algorithm>
#include <sstream>
#include <string>

#include <Poco/Exception.h>
#include <Poco/StreamCopier.h>
#include <Poco/Zip/ZipStream.h>

#include "resources/resource_path.h"

namespace veldrin::res {
namespace {

constexpr std::size_t kCopyBufferSize = 8192;

// The end record (end of central directory): its signature, its length
// without the comment and the comment's longest length.
constexpr char kEndRecordSignature[] = "PK\x05\x06";
constexpr std::streamoff kEndRecordLength = 22;
constexpr std::streamoff kLongestComment = 0xffff;

// Whether the archive's last bytes hold an end record. Without one POCO
// reads any file as an archive with no entries, and a junk ".smod" would
// only show later as a missing manifest.
bool HasEndRecord(std::istream& in) {
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < kEndRecordLength) return false;
  const std::streamoff tail = std::min(size, kEndRecordLength + kLongestComment);
  std::string bytes(static_cast<std::size_t>(tail), '\0');
  in.seekg(size - tail);
  in.read(bytes.data(), tail);
  if (!in) return false;
  const std::size_t found =
      bytes.rfind(kEndRecordSignature, bytes.size() - static_cast<std::size_t>(kEndRecordLength));
  return found != std::string::npos;
}

bool HasParentStep(const std::vector<std::string>& components) {
  return std::find(components.begin(), components.end(), "..") != components.end();
}

}  // namespace

ZipModule::ZipModule(std::string name, const std::filesystem::path& archive)
    : stream_(archive, std::ios::in | std::ios::binary), name_(std::move(name)) {
  if (!stream_.is_open()) throw Poco::OpenFileException(archive.string());
  if (!HasEndRecord(stream_)) throw Poco::IllegalStateException("damaged archive: no end record");
  stream_.clear();
  stream_.seekg(0);
  archive_ = std::make_unique<Poco::Zip::ZipArchive>(stream_);
  if (archive_->headerBegin() == archive_->headerEnd())
    throw Poco::IllegalStateException("damaged archive: no entries");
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
