#pragma once

#include <cstdint>
#include <string>

#include "core/deferred.h"
#include "lib/rpc/http_error.h"
#include "lib/rpc/http_response.h"

namespace veldrin::rpc {

// The deferred reply of one browser request, named with its URL. Headers
// added here go into the response that ResolveWithContent builds.
class HttpDeferred : public core::Deferred<HttpResponse, HttpError> {
 public:
  explicit HttpDeferred(std::string name) : Deferred(std::move(name)) {}

  // Every failure passes here. The page reads its text as UTF-8: one that
  // is not (an error echoing the request's bytes) would arrive changed, so
  // the refusal goes in its place, with the same code and a line.
  void Reject(const HttpError& error);

  // A name already present keeps its first value.
  void AddHeader(const std::string& name, const std::string& value);
  // Resolves with code 200, the content, the mime type and the headers.
  void ResolveWithContent(const std::string& content, const std::string& mimeType);
  void RejectWithError(int32_t code, const std::string& message);
  // Resolves with the bytes of the regular file at `path` and the mime type
  // of its extension; 404 when it cannot be opened or read.
  void ResolveWithFile(const std::string& path);

 private:
  HttpHeaders headers_;
};

}  // namespace veldrin::rpc
