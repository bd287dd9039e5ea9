#include "lib/rpc/http_deferred.h"

namespace veldrin::rpc {

void HttpDeferred::AddHeader(const std::string& name, const std::string& value) {
  headers_.emplace(name, value);
}

void HttpDeferred::ResolveWithContent(const std::string& content, const std::string& mimeType) {
  Resolve(HttpResponse{200, content, mimeType, headers_});
}

void HttpDeferred::RejectWithError(int32_t code, const std::string& message) {
  Reject(HttpError{code, message});
}

}  // namespace veldrin::rpc
