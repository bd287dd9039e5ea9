#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/log_file.h"
#include "kiln3d/modules.h"
#include "kiln3d/tests/recording_gl.h"

namespace Kiln3D::testing {

// The whole engine on a recorded driver: resources get device buffers
// without a display.
class RecordedEngineTest : public ::testing::Test {
 protected:
  RecordedEngineTest() {
    EXPECT_TRUE(Modules::init(2, 0, false, false));
    Modules::getError();
  }
  ~RecordedEngineTest() override { Modules::release(); }

  RecordingGl gl_;  // made before the engine starts, gone after it stops
};

// The log lines that reached the file with their level and category.
inline int CountEntries(const veldrin::testing::LogFile& log, const std::string& text) {
  int count = 0;
  for (const auto& entry : log.Entries())
    if (entry.message.find(text) != std::string::npos) ++count;
  return count;
}

}  // namespace Kiln3D::testing
