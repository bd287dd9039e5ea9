/*
 * Checks that a protobuf warning arrives in the log as one message at level 0 under the name
 * protobuf.
 */
#include "app/protobuf_log.h"

#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include "core/tests/log_file.h"

namespace veldrin::app {
namespace {

TEST(ProtobufLog, MessagesReachTheLogAtLevelZeroWithoutTheirOrigin) {
  testing::LogFile file;
  InstallProtobufLogHandler();
  GOOGLE_LOG(WARNING) << "field missing";
  google::protobuf::SetLogHandler(nullptr);
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const std::string expected = "|  0 | " + std::string(24, ' ') + "protobuf |  field missing";
  // Only the tail is compared, so whatever the log puts before the level does not matter.
  EXPECT_EQ(messages[0].substr(messages[0].size() - expected.size()), expected);
}

}  // namespace
}  // namespace veldrin::app
