#include "lib/rpc/mime_types.h"

#include <array>
#include <iterator>

namespace veldrin::rpc {
namespace {

struct MimeRow {
  const char* extension;
  const char* mimeType;
};

constexpr MimeRow kMimeTypes[] = {
    {"htm", "text/html"},
    {"html", "text/html"},
    {"css", "text/css"},
    {"less", "text/css"},
    {"js", "application/x-javascript"},
    {"json", "application/json"},
    {"txt", "text/plain"},
    {"jpg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"woff", "application/font-woff"},
    {"cur", "image/vnd.microsoft.icon"},
};

constexpr size_t kTypeCount = std::size(kMimeTypes) + 1;

}  // namespace

std::string LookupMimeType(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return std::string();
  const std::string extension = path.substr(dot + 1);
  for (const MimeRow& row : kMimeTypes) {
    if (extension == row.extension) return row.mimeType;
  }
  return std::string();
}

const std::string* FindSharedMimeType(std::string_view mimeType) {
  // Never destroyed: answers held by statics may outlive this unit's
  // constants. Repeated types only cost a comparison.
  static const std::array<std::string, kTypeCount>* const shared = [] {
    auto* types = new std::array<std::string, kTypeCount>();
    for (size_t i = 0; i < std::size(kMimeTypes); ++i) (*types)[i] = kMimeTypes[i].mimeType;
    types->back() = "text/plain";
    return types;
  }();
  for (const std::string& type : *shared) {
    if (type == mimeType) return &type;
  }
  return nullptr;
}

}  // namespace veldrin::rpc
