/*
 * Settles one browser request, either with a response of code 200 or with an error. Headers are
 * copied into the response when it is built, so one added after that does not reach it.
 */
#include "lib/rpc/http_deferred.h"

#include <sys/stat.h>
#include <fstream>

#include "core/log.h"
#include "lib/json/utf8.h"
#include "lib/rpc/mime_types.h"

namespace veldrin::rpc {

void HttpDeferred::Reject(const HttpError& error) {
  // A deferred that is already settled passes its error straight to the base, so no refusal is
  // logged for it.
  if (!IsWaiting(GetState()) || json::IsUtf8(error.message)) {
    Deferred::Reject(error);
    return;
  }
  constexpr const char* kRefusal = "answer refused: an error text that is not UTF-8";
  LOG(rpc, 1) << GetLogPrefix() << " " << kRefusal;
  Deferred::Reject(HttpError{error.code, kRefusal});
}

void HttpDeferred::AddHeader(const std::string& name, const std::string& value) {
  headers_.emplace(name, value);
}

void HttpDeferred::ResolveWithContent(const std::string& content, const std::string& mimeType) {
  Resolve(HttpResponse{200, content, mimeType, headers_});
}

void HttpDeferred::RejectWithError(int32_t code, const std::string& message) {
  Reject(HttpError{code, message});
}

void HttpDeferred::ResolveWithFile(const std::string& path) {
  LOG(rpc, 5) << "reading file " << path;
  std::string content;
  try {
    // A folder opens as a stream too, and then reads as nothing: only a
    // regular file that opened is an answer.
    struct stat info;
    std::ifstream in;
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      in.open(path, std::ios::binary);
    }
    if (!in.is_open()) {
      RejectWithError(404, "could not open file " + path);
      return;
    }
    // From here a failed read throws and ends as a 404 in the catch below.
    in.exceptions(std::ios::badbit);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
      content.resize(static_cast<size_t>(size));
      in.read(content.data(), size);
      // A file that shrank after it was measured gives fewer bytes: with 10 expected and 6 read,
      // the 4 filler bytes are cut off.
      content.resize(static_cast<size_t>(in.gcount()));
    }
  } catch (const std::exception& error) {
    RejectWithError(404, error.what());
    return;
  }
  Resolve(HttpResponse{200, std::move(content), LookupMimeType(path), headers_});
}

}  // namespace veldrin::rpc
