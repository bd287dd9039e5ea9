#pragma once

#include <cstdint>
#include <string>

#include "protocols/store.pb.h"
#include "protocols/tesseract.pb.h"

namespace veldrin::protocol::testing {

// A message whose encoding is exactly `size` bytes (at least 2).
Protocol::GridTile MessageOfSize(size_t size);

// The client's acknowledgement of update `sequenceNumber`: a small, valid
// request whose content tells frames apart.
tesseract::protocol::Request Ack(uint32_t sequenceNumber);
std::string AckBytes(uint32_t sequenceNumber);

}  // namespace veldrin::protocol::testing
