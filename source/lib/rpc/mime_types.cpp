#include "lib/rpc/mime_types.h"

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

}  // namespace veldrin::rpc
