#pragma once

namespace veldrin::app {

// Sends every message of the Protocol Buffers library to the log, at level 0
// on "protobuf", as a space and the message alone.
void InstallProtobufLogHandler();

}  // namespace veldrin::app
