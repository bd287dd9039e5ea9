#include "dm/trace.h"

#include <mutex>
#include <string>
#include <unordered_set>

namespace veldrin::dm {

const char* InternTraceReason(const char* reason) {
  // A trace without a reason gets the empty one: every log heading and
  // count appends it to a string.
  if (!reason) reason = "";
  // Node-based, so the strings never move; the server's and the client's
  // threads both make traces.
  static std::mutex mutex;
  static std::unordered_set<std::string>* texts = new std::unordered_set<std::string>();
  std::lock_guard<std::mutex> lock(mutex);
  return texts->emplace(reason).first->c_str();
}

Trace::~Trace() {
  _destroyedCallback = nullptr;
  _modifiedCallback = nullptr;
}

}  // namespace veldrin::dm
