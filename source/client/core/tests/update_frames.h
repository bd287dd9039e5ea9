#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/tesseract.pb.h"

namespace veldrin::client::testing {

// The type id the allocations of UpdateFrames announce: the entity's.
constexpr int kEntityType = 1001;

// An update message, framed as on the wire.
std::string Framed(const tesseract::protocol::Update& update);
tesseract::protocol::Update Envelope(tesseract::protocol::Update::Type type);

// A SetServerTick's three durations, in milliseconds. One step of 50 ms
// every 50 ms is a game at 1x.
struct ServerTick {
  uint32_t now = 0;
  uint32_t interval = 50;
  uint32_t nextMsgTime = 50;
};

// One update as the server sends it: allocations first, removals last.
std::string UpdateFrames(uint32_t sequence, const ServerTick& tick,
                         const std::vector<int32_t>& alloced = {},
                         const std::vector<uint32_t>& removed = {});
// The same at 1x.
std::string UpdateFrames(uint32_t sequence, uint32_t now, const std::vector<int32_t>& alloced = {},
                         const std::vector<uint32_t>& removed = {});

}  // namespace veldrin::client::testing
