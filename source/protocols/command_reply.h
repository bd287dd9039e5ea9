#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocols/tesseract.pb.h"

namespace veldrin::protocol {

// The most a reply's content may claim to expand to. The peer chooses the
// claimed length, so it is checked before any memory is reserved.
constexpr size_t kMaxReplyContentSize = 256u * 1024 * 1024;

// Fills `update` (cleared first) as the server's answer to call `callId`:
// `json` is the compact JSON text of the value, compressed with snappy in
// one piece.
void BuildCommandReply(tesseract::protocol::Update& update, int32_t callId,
                       tesseract::protocol::PostCommandReply::Type type, std::string_view json);

// The JSON text of a reply's content. False, with `json` untouched, when the
// content is not one valid snappy block or claims more than
// kMaxReplyContentSize.
bool UncompressReplyContent(const tesseract::protocol::PostCommandReply& reply, std::string& json);

}  // namespace veldrin::protocol
