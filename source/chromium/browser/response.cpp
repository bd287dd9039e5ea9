#include "chromium/browser/response.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/assert.h"
#include "lib/rpc/mime_types.h"

namespace veldrin::chromium {

const std::string& Response::DefaultMimeType() {
  // Never destroyed, as the shared types are.
  static const std::string* const type = new std::string("text/html");
  return *type;
}

void Response::AddHeader(const std::string& name, const std::string& value) {
  _headers.emplace(name, value);
}

void Response::SetResponse(int32_t status, std::string content, std::string_view mimeType) {
  Continuation resume;
  {
    std::lock_guard<std::mutex> lock(_lock);
    // A deferred settles once, so a second reply is our own mistake; past
    // the check it is dropped, so the browser is never resumed twice. The
    // check's text is the one logs know.
    if (_answered) {
      core::FailAssertion("_status == 0", __FILE__, __LINE__);
      return;
    }
    _status = status;
    _mimeType = rpc::FindSharedMimeType(mimeType);
    if (!_mimeType) {
      _ownMimeType.assign(mimeType);
      _mimeType = &_ownMimeType;
    }
    _response = std::move(content);
    _answered = true;
    resume = std::move(_continuation);
    _continuation = nullptr;
  }
  // Outside the lock: the browser may read the answer from inside it.
  if (resume) resume();
}

bool Response::ProcessRequest(Continuation continuation) {
  {
    std::lock_guard<std::mutex> lock(_lock);
    if (!_answered) {
      _continuation = std::move(continuation);
      return true;
    }
    _continuation = nullptr;
  }
  if (continuation) continuation();
  return true;
}

void Response::GetResponseHeaders(Head& head, int64_t& responseLength) const {
  if (!_mimeType->empty()) head.mimeType = *_mimeType;
  if (!_headers.empty()) head.headers = _headers;
  head.status = _status;
  responseLength = static_cast<int64_t>(_response.size());
}

bool Response::ReadResponse(char* buffer, int bytesToRead, int& bytesRead) {
  bytesRead = 0;
  if (_readOffset >= _response.size()) return false;
  const size_t count =
      std::min(_response.size() - _readOffset, static_cast<size_t>(std::max(bytesToRead, 0)));
  std::memcpy(buffer, _response.data() + _readOffset, count);
  _readOffset += count;
  bytesRead = static_cast<int>(count);
  return true;
}

}  // namespace veldrin::chromium
