#include "protocols/command_reply.h"

#include <snappy.h>

namespace veldrin::protocol {

namespace tp = tesseract::protocol;

void BuildCommandReply(tp::Update& update, int32_t callId, tp::PostCommandReply::Type type,
                       std::string_view json) {
  update.Clear();
  update.set_type(tp::Update::PostCommandReply);
  tp::PostCommandReply& reply = *update.MutableExtension(tp::PostCommandReply::extension);
  reply.set_call_id(callId);
  reply.set_type(type);
  snappy::Compress(json.data(), json.size(), reply.mutable_content());
}

bool UncompressReplyContent(const tp::PostCommandReply& reply, std::string& json) {
  const std::string& content = reply.content();
  size_t length = 0;
  if (!snappy::GetUncompressedLength(content.data(), content.size(), &length)) return false;
  if (length > kMaxReplyContentSize) return false;
  if (!snappy::IsValidCompressedBuffer(content.data(), content.size())) return false;
  std::string text;
  if (!snappy::Uncompress(content.data(), content.size(), &text)) return false;
  json = std::move(text);
  return true;
}

}  // namespace veldrin::protocol
