#pragma once

#include <string>
#include <vector>

namespace veldrin::protocol::testing {

// The lines the protobuf library writes while this lives (its complaints
// about string fields among them), instead of standard error. One at a
// time; the library's own handler comes back when it ends.
class ProtobufLines {
 public:
  ProtobufLines();
  ~ProtobufLines();
  ProtobufLines(const ProtobufLines&) = delete;
  ProtobufLines& operator=(const ProtobufLines&) = delete;

  const std::vector<std::string>& Lines() const;
};

}  // namespace veldrin::protocol::testing
