#include "om/component_requests.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "core/clock.h"
#include "core/config.h"
#include "core/log.h"
#include "om/entity.h"
#include "om/entity_log.h"

namespace veldrin::om {

namespace {

struct Requests {
  // By name, so the report lists them in name order.
  std::map<std::string, uint32_t> counts;
  bool reported = false;
  uint32_t lastReport = 0;
};

// Only threads other than the server's count, and in practice that is the
// client thread alone: no lock.
Requests& GetRequests() {
  static Requests requests;
  return requests;
}

}  // namespace

bool CountsComponentRequests() {
  static const bool counts =
      core::Config::GetInstance().Get<bool>("count_get_component_requests", false);
  return counts;
}

void CountComponentRequest(const Entity& entity, core::StaticString name) {
  if (std::strcmp(log::GetCurrentThreadName(), "server") != 0) {
    Requests& requests = GetRequests();
    ++requests.counts[name.c_str()];
    const uint32_t now = perfmon::GetCurrentTime();
    if (!requests.reported) {
      requests.reported = true;
      requests.lastReport = now;
    }
    if (now - requests.lastReport > 1000) {
      requests.lastReport = now;
      ENTITY_LOG(entity, 1) << "get component running totals...";
      for (const auto& [text, count] : requests.counts)
        ENTITY_LOG(entity, 1) << count << " : " << text;
    }
  }
}

}  // namespace veldrin::om
