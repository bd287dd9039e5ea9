#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace veldrin::chromium {

// The browser's side of one intercepted request: the browser asks it for
// status, headers and body, and the engine fills it once, later, from the
// request's deferred reply. Whichever of ProcessRequest and SetResponse
// comes second resumes the browser, exactly once.
class Response {
 public:
  // Resumes the browser's pending request; safe to call from any thread.
  using Continuation = std::function<void()>;
  // Several values per name, ordered by name.
  using Headers = std::multimap<std::string, std::string>;

  // What GetResponseHeaders fills in; members it leaves alone keep their
  // values (an empty mime type leaves the browser's own). The mime type it
  // gives is the response's own text, valid while the response lives.
  struct Head {
    int32_t status = 0;
    std::string_view mimeType;
    Headers headers;
  };

  Response() = default;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  // The settling side, before the body is handed over: headers first, then
  // the reply, once.
  void AddHeader(const std::string& name, const std::string& value);
  void SetResponse(int32_t status, std::string content, std::string_view mimeType);

  // The browser's side. ProcessRequest keeps the continuation and always
  // takes the request. The others run only after the continuation.
  bool ProcessRequest(Continuation continuation);
  void GetResponseHeaders(Head& head, int64_t& responseLength) const;
  // Copies up to `bytesToRead` of the body on from the last read; false
  // once all of it has been read.
  bool ReadResponse(char* buffer, int bytesToRead, int& bytesRead);
  // The reply may still arrive; it is stored and resumes the kept
  // continuation as ever.
  void Cancel() {}

 private:
  // Guards _answered and _continuation: the two sides meet here. A flag
  // rather than a status of 0, so that a reply of status 0 still counts.
  std::mutex _lock;
  Continuation _continuation;
  bool _answered = false;

  Headers _headers;
  std::string _response;
  size_t _readOffset = 0;
  int32_t _status = 0;
  // The engine's common types are shared; any other is kept in _ownMimeType.
  const std::string* _mimeType = &DefaultMimeType();
  std::string _ownMimeType;

  static const std::string& DefaultMimeType();
};

}  // namespace veldrin::chromium
