/*
 * Collects the protobuf library's log messages by swapping in its own handler for the lifetime of
 * a ProtobufLines object.
 */
#include "protobuf_lines.h"

#include <google/protobuf/stubs/logging.h>

#include <mutex>

namespace veldrin::protocol::testing {
namespace {

std::mutex lock;
std::vector<std::string> lines;
// SetLogHandler takes a plain function, which carries no object, so the state sits at namespace
// scope.
google::protobuf::LogHandler* previous = nullptr;

void Keep(google::protobuf::LogLevel, const char*, int, const std::string& message) {
  const std::lock_guard<std::mutex> held(lock);
  lines.push_back(message);
}

}  // namespace

ProtobufLines::ProtobufLines() {
  {
    const std::lock_guard<std::mutex> held(lock);
    lines.clear();
  }
  previous = google::protobuf::SetLogHandler(&Keep);
}

ProtobufLines::~ProtobufLines() { google::protobuf::SetLogHandler(previous); }

const std::vector<std::string>& ProtobufLines::Lines() const { return lines; }

}  // namespace veldrin::protocol::testing
