/*
 * Maps a path's extension to a mime type through one small table, and hands out long-lived shared
 * copies of those same types so that holders can keep a pointer instead of a string.
 */
#include "lib/rpc/mime_types.h"

#include <algorithm>
#include <vector>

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
  // "ui/a.min.js" gives "js". A dot in a directory name counts too: "a.b/c" gives "b/c", which
  // matches no row, and so does the empty extension of "name.".
  const std::string extension = path.substr(dot + 1);
  for (const MimeRow& row : kMimeTypes) {
    if (extension == row.extension) return row.mimeType;
  }
  return std::string();
}

const std::string* FindSharedMimeType(std::string_view mimeType) {
  // Never destroyed: answers held by statics may outlive this unit's
  // constants. Each type once, the answers of calls first.
  static const std::vector<std::string>* const shared = [] {
    auto* types = new std::vector<std::string>{"application/json", "text/plain"};
    for (const MimeRow& row : kMimeTypes) {
      if (std::find(types->begin(), types->end(), row.mimeType) == types->end())
        types->emplace_back(row.mimeType);
    }
    return types;
  }();
  // The list does not change once built, so the returned pointers stay valid. The table's twelve
  // rows give ten entries here.
  for (const std::string& type : *shared) {
    if (type == mimeType) return &type;
  }
  return nullptr;
}

}  // namespace veldrin::rpc
