/*
 * Registers a plain function as the library's process-wide log handler, which drops the severity,
 * source file and line it is given.
 */
#include "app/protobuf_log.h"

#include <google/protobuf/stubs/logging.h>

#include "core/log.h"

namespace veldrin::app {
namespace {

void WriteProtobufMessage(google::protobuf::LogLevel, const char*, int,
                          const std::string& message) {
  LOG(protobuf, 0) << " " << message;
}

}  // namespace

void InstallProtobufLogHandler() { google::protobuf::SetLogHandler(&WriteProtobufMessage); }

}  // namespace veldrin::app
