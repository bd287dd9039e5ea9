/*
 * Builds messages of a chosen encoded size and small acknowledgements for the queue tests.
 */
#include "messages.h"

#include <google/protobuf/io/coded_stream.h>

#include <stdexcept>

namespace veldrin::protocol::testing {

Protocol::GridTile MessageOfSize(size_t size) {
  // One tag byte, the varint length, then the bytes.
  for (size_t lengthBytes = 1; lengthBytes <= 5; ++lengthBytes) {
    if (size < 1 + lengthBytes) break;
    const size_t n = size - 1 - lengthBytes;
    // The length field's own size depends on n, so each width is tried until it agrees. Size 5000
    // gives n = 4997 with two bytes. Size 130 fits none: 128 needs two bytes, 127 only one.
    if (google::protobuf::io::CodedOutputStream::VarintSize64(n) != lengthBytes) continue;
    Protocol::GridTile tile;
    tile.mutable_cells()->assign(n, 'x');
    return tile;
  }
  throw std::invalid_argument("no message of that size");
}

tesseract::protocol::Request Ack(uint32_t sequenceNumber) {
  tesseract::protocol::Request request;
  request.set_type(tesseract::protocol::Request::FinishedUpdate);
  request.MutableExtension(tesseract::protocol::FinishedUpdate::extension)
      ->set_sequence_number(sequenceNumber);
  return request;
}

std::string AckBytes(uint32_t sequenceNumber) { return Ack(sequenceNumber).SerializeAsString(); }

}  // namespace veldrin::protocol::testing
