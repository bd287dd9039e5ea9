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

// One update as the server sends it: allocations first, removals last.
std::string UpdateFrames(uint32_t sequence, uint32_t now, const std::vector<int32_t>& alloced = {},
                         const std::vector<uint32_t>& removed = {});

}  // namespace veldrin::client::testing
