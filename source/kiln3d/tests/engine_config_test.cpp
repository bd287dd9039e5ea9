/*
 * Exercises EngineConfig's numbered options: how a float is converted on storing, what reads back,
 * and which writes reach the renderer. The tests work on the fixture's own config_, not on the
 * engine's shared one, and Install replaces the renderer with callbacks that answer support
 * questions and count calls. Refused ids show up in the error flag of Modules, which a read
 * clears. The last test checks the number conversions by themselves.
 */
#include "kiln3d/engine_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kiln3d/numeric.h"
#include "kiln3d/tests/core_modules.h"

namespace Kiln3D {
namespace {

// Lets a NaN result be compared: NaN is unequal even to itself, so EXPECT_EQ on the floats would
// fail.
uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The renderer's side of the options, answered and counted here.
class EngineConfigTest : public testing::CoreModulesTest {
 protected:
  // May be called again within a test to change the answers; the two counters carry on from their
  // values.
  void Install(bool shadows, bool multisampling) {
    OptionHooks hooks;
    hooks.shadowsSupported = [shadows] { return shadows; };
    hooks.multisampledRenderTargets = [multisampling] { return multisampling; };
    hooks.reallocateShadowMaps = [this] { ++reallocations_; };
    hooks.refileNodes = [this] { ++refiles_; };
    config_.setHooks(hooks);
  }

  EngineConfig config_;
  int reallocations_ = 0;
  int refiles_ = 0;
};

struct StoreCase {
  int32_t id;
  float value;
  // Compared as float, so 2147483647.0f really means 2147483648, the nearest float to the largest
  // int32_t.
  float stored;
};

TEST_F(EngineConfigTest, StoresValuesAsTheirOptionTypes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Option 2 rounds halves to even (2.5 to 2, 3.5 to 4), while 16 cuts toward zero (-7.9 to -7).
  // In the switches 1 and 5 a value unequal to zero counts as on, so NaN and 0.25 give 1.
  const StoreCase cases[] = {
      {2, 2.5f, 2},
      {2, 3.5f, 4},
      {2, -0.5f, 0},
      {2, nan, 0},
      {2, 1e20f, 2147483647.0f},
      {2, -inf, -2147483648.0f},
      {16, 7.9f, 7},
      {16, -7.9f, -7},
      {17, nan, 0},
      {17, 3e9f, 2147483647.0f},
      {1, 0, 0},
      {1, nan, 1},
      {1, -0.0f, 0},
      {5, 0.25f, 1},
      {19, 1, 1},
      {8, 4, 0},  // no multisampled render targets
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "option " << c.id << " = " << c.value);
    EXPECT_TRUE(config_.setOption(c.id, c.value));
    EXPECT_EQ(config_.getOption(c.id), c.stored);
  }
  EXPECT_FALSE(Modules::getError());
}

TEST_F(EngineConfigTest, DefaultsAsTheEngineStarts) {
  // Entry 0 is padding so that the id is the index.
  const float expected[] = {0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 32, 3, 0, 0};
  for (int32_t id = 1; id <= 19; ++id) {
    SCOPED_TRACE(id);
    // 13 reads 0 without shadow support although the flag is set.
    EXPECT_EQ(config_.getOption(id), expected[id]);
  }
  EXPECT_TRUE(config_.enableShadows);
  EXPECT_FALSE(config_.sceneQueryCache);
}

TEST_F(EngineConfigTest, UnknownIdsAndReadingVSyncRaiseTheErrorFlag) {
  for (int32_t id : {0, 20, 21, -1}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Bits(config_.getOption(id)), 0xFFFFFFFFu);
    EXPECT_TRUE(Modules::getError());
  }
  // Option 20 can be written but not read, so the write is checked through the vsync field.
  EXPECT_TRUE(config_.setOption(20, 1));
  EXPECT_TRUE(config_.vsync);
  for (int32_t id : {0, 21}) {
    EXPECT_FALSE(config_.setOption(id, 1));
    EXPECT_TRUE(Modules::getError());
  }
}

TEST_F(EngineConfigTest, SampleCountNeedsMultisampledRenderTargets) {
  Install(true, true);
  config_.setOption(8, 4.5f);
  EXPECT_EQ(config_.getOption(8), 4);
  Install(true, false);
  config_.setOption(8, 4);
  EXPECT_EQ(config_.getOption(8), 0);
}

TEST_F(EngineConfigTest, ShadowSwitchReallocatesEveryTimeAndRefilesOnlyOnAChange) {
  Install(true, false);
  EXPECT_TRUE(config_.setOption(13, 0));
  EXPECT_EQ(config_.shaderFlags & 1u, 1u);
  EXPECT_EQ(config_.getOption(13), 0);
  EXPECT_EQ(refiles_, 1);
  EXPECT_EQ(reallocations_, 1);

  EXPECT_TRUE(config_.setOption(13, 0));
  EXPECT_EQ(refiles_, 1);
  EXPECT_EQ(reallocations_, 2);

  // Flags are now 1 | 4 = 5; switching shadows on must clear bit 0 alone and leave 4.
  config_.setShaderFlag(4, true);
  EXPECT_TRUE(config_.setOption(13, 1));
  EXPECT_EQ(config_.shaderFlags, 4u);
  EXPECT_EQ(config_.getOption(13), 1);
  EXPECT_EQ(refiles_, 2);
  EXPECT_EQ(reallocations_, 3);
}

// The writes still return true: an unsupported option is accepted and ignored, not refused.
TEST_F(EngineConfigTest, WithoutShadowSupportShadowOptionsChangeNothing) {
  Install(false, false);
  EXPECT_TRUE(config_.setOption(13, 0));
  EXPECT_TRUE(config_.enableShadows);
  EXPECT_TRUE(config_.setOption(7, 3));
  EXPECT_EQ(config_.getOption(7), 1);
  EXPECT_EQ(config_.shaderFlags, 0u);
  EXPECT_EQ(reallocations_ + refiles_, 0);
}

TEST_F(EngineConfigTest, ShadowQualityReallocatesOnlyWhenItChangesWhileShadowsAreOn) {
  Install(true, false);
  config_.setOption(7, 1.4f);  // rounds to the stored 1
  EXPECT_EQ(reallocations_, 0);
  config_.setOption(7, 2.5f);  // halves to even: 2
  EXPECT_EQ(config_.getOption(7), 2);
  EXPECT_EQ(reallocations_, 1);
  config_.setOption(13, 0);
  // Switching shadows off has itself reallocated, so the count is taken afresh here.
  const int before = reallocations_;
  config_.setOption(7, 4);
  EXPECT_EQ(config_.getOption(7), 2);
  EXPECT_EQ(reallocations_, before);
}

TEST(SaturatingCast, ClampsAndReadsNaNAsZero) {
  EXPECT_EQ(saturatingCast<int32_t>(std::nan("")), 0);
  EXPECT_EQ(saturatingCast<int32_t>(2147483648.0), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int literal.
  EXPECT_EQ(saturatingCast<int32_t>(-2147483649.0), -2147483647 - 1);
  EXPECT_EQ(saturatingCast<uint32_t>(-1.0), 0u);
  EXPECT_EQ(roundToInt<int32_t>(-2.5), -2);
  EXPECT_EQ(roundToInt<int64_t>(1e30), std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace Kiln3D
