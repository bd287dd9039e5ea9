/*
 * Checks which stat ids count, average, time or report memory, and how StatManager treats ids
 * outside its range. The second argument of getStat asks for a reset after the value is read, so
 * the order of calls decides what later reads return.
 */
#include "kiln3d/stat_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kiln3d/tests/core_modules.h"

namespace Kiln3D {
namespace {

// Byte counts the test can set before a read, in place of a real device.
class FixedDeviceStats : public DeviceStatsSource {
 public:
  uint64_t textureMemoryBytes() const override { return texture; }
  uint64_t bufferMemoryBytes() const override { return buffer; }
  float availableGpuMemoryMiB() const override { return 0.5f; }
  uint64_t texture = 0;
  uint64_t buffer = 0;
};

class StatManagerTest : public testing::CoreModulesTest {
 protected:
  StatManager stats_;
};

TEST_F(StatManagerTest, CountersRoundHalvesToEvenAndResetOnlyWhenAsked) {
  for (int32_t id : {100, 101, 102, 103, 104, 113}) {
    SCOPED_TRACE(id);
    // Each amount is rounded by itself: 2.5 gives 2 and 3.5 gives 4. Rounding halves up would make
    // 7.
    stats_.incStat(id, 2.5f);
    stats_.incStat(id, 3.5f);
    EXPECT_EQ(stats_.getStat(id, false), 6);
    EXPECT_EQ(stats_.getStat(id, true), 6);
    EXPECT_EQ(stats_.getStat(id, false), 0);
  }
}

TEST_F(StatManagerTest, CountersTakeNaNAsZeroAndWrapAsUnsigned) {
  stats_.incStat(100, std::nanf(""));
  EXPECT_EQ(stats_.getStat(100, false), 0);
  stats_.incStat(100, 4294967295.0f);  // rounds to 2^32 as a float
  // The 2^32 before wrapped to 0 in 32 bits, so only this 3 remains.
  stats_.incStat(100, 3);
  EXPECT_EQ(stats_.getStat(100, false), 3);
}

TEST_F(StatManagerTest, AverageFrameTimeIsTheMeanOfTheLatestHundredFrames) {
  // With no frame recorded there is no mean, hence NaN and not 0.
  EXPECT_TRUE(std::isnan(stats_.getStat(111, false)));
  for (int frame = 1; frame <= 150; ++frame) {
    // Clears the running sum, so the next increment records that frame's time alone.
    stats_.getStat(105, true);
    stats_.incStat(105, static_cast<float>(frame));
  }
  EXPECT_EQ(stats_.getStat(105, false), 150);
  // Frames 51 to 150.
  EXPECT_FLOAT_EQ(stats_.getStat(111, true), 100.5f);
  EXPECT_FLOAT_EQ(stats_.getStat(111, false), 100.5f);
}

TEST_F(StatManagerTest, FewFramesAverageOverWhatWasRecorded) {
  // Every increment records an entry: 10, then the sum 15, whose mean is 12.5.
  stats_.incStat(105, 10);
  stats_.incStat(105, 5);  // without a reset the slot holds the running sum
  EXPECT_FLOAT_EQ(stats_.getStat(111, false), 12.5f);
}

TEST_F(StatManagerTest, MemoryFiguresInMiBIgnoreReset) {
  EXPECT_EQ(stats_.getStat(109, false), 0);
  FixedDeviceStats device;
  device.texture = 3u * 1024 * 1024 + 512 * 1024 + 1023;  // the last partial KiB drops
  device.buffer = uint64_t{5} << 32;                      // beyond 32 bits
  stats_.setDeviceStatsSource(&device);
  EXPECT_FLOAT_EQ(stats_.getStat(109, true), 3.5f);
  EXPECT_FLOAT_EQ(stats_.getStat(109, false), 3.5f);
  // 5 * 2^32 bytes are 5 * 4096 MiB; cut to 32 bits they would read as 0.
  EXPECT_FLOAT_EQ(stats_.getStat(110, false), 5.0f * 4096);
  EXPECT_FLOAT_EQ(stats_.getStat(112, true), 0.5f);
}

TEST_F(StatManagerTest, TimersExistOnlyFor105To108AndResetStopsThem) {
  for (int32_t id : {104, 109, 0}) EXPECT_EQ(stats_.getTimer(id), nullptr);
  veldrin::perfmon::Timer* timer = stats_.getTimer(106);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(stats_.getStat(106, false), 0);
  timer->Start();
  stats_.getStat(106, true);
  EXPECT_EQ(timer->GetElapsed(), 0);
  EXPECT_THROW(timer->Stop(), std::logic_error);  // stopped by the reset
  stats_.incStat(106, 5);                         // ignored, no message
  EXPECT_EQ(stats_.getStat(106, false), 0);
  EXPECT_FALSE(Modules::getError());
}

TEST_F(StatManagerTest, UnknownIdsGiveTheApiNaNAndRaiseTheFlag) {
  for (int32_t id : {99, 114, -5}) {
    const float value = stats_.getStat(id, true);
    // NaN is unequal even to itself, so the bits are compared.
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    EXPECT_EQ(bits, 0xFFFFFFFFu);
    EXPECT_TRUE(Modules::getError());
  }
}

}  // namespace
}  // namespace Kiln3D
