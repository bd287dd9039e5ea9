// `_veldrin.math`: generators and noise as scripts use them.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/random_number_generator.h"
#include "csg/lua/tests/script_fixture.h"

namespace veldrin::lua::csg::testing {
namespace {

using MathBindings = ScriptTest;

// Generators with equal seeds are compared draw by draw, and seeds 0 and 4294967295 must give the
// same sequence. The draws on e with a single possible result, 5 to 5 and a deviation of 0, must
// not advance it, or its next integer would differ from that of the untouched f. Reversed bounds
// are accepted. The text holds 624 numbers, the state size of a 32-bit Mersenne Twister, each
// followed by a space, so the cut at -2 drops the bracket and keeps the last space for the
// pattern.
TEST_F(MathBindings, GeneratorsFollowTheirSeed) {
  EXPECT_EQ(Run(R"(
    local RNG = _veldrin.math.RandomNumberGenerator
    local a, b = RNG(0), RNG(4294967295)
    for i = 1, 20 do assert(a:get_int(1, 1000000) == b:get_int(1, 1000000)) end
    local c, d = RNG(7), RNG()
    d:set_seed(7)
    for i = 1, 5 do
      assert(c:get_real(0, 1) == d:get_real(0, 1))
      assert(c:get_gaussian(0, 1) == d:get_gaussian(0, 1))
    end
    local e, f = RNG(11), RNG(11)
    assert(e:get_int(5, 5) == 5 and e:get_gaussian(3, 0) == 3)
    assert(e:get_int(0, 100) == f:get_int(0, 100))
    local swapped = e:get_int(7, 3)
    assert(swapped >= 3 and swapped <= 7)
    local r = e:get_real(2, 1)
    assert(r >= 1 and r < 2)
    local text = tostring(RNG(1))
    assert(text:sub(1, 22) == 'RandomNumberGenerator(' and text:sub(-2) == ' )', text:sub(-5))
    local words = 0
    for word in text:sub(23, -2):gmatch('(%d+) ') do words = words + 1 end
    assert(words == 624, words)
    assert(fails('cannot convert RandomNumberGenerator to json', a.__tojson, a))
    assert(a.__get_userdata_type_id() == 123 and a:__get_userdata_type_id() == 123)
    assert(RNG.get_type_name() == 'class veldrin::math::RandomNumberGenerator')
  )"),
            "");
}

TEST_F(MathBindings, TheDefaultGeneratorIsTheThreadsOwn) {
  EXPECT_EQ(Run("_veldrin.math.get_default_rng():set_seed(99)"), "");
  math::RandomNumberGenerator expected(99);
  // Seeding went through Lua and the draw comes from C++, so equality shows that the script's
  // value refers to the engine's generator and is not a copy. The wide range makes a chance match
  // improbable.
  EXPECT_EQ(veldrin::math::GetDefaultRng().GetInt(0, 1 << 30), expected.GetInt(0, 1 << 30));
  EXPECT_EQ(Run(R"(
    local rng = _veldrin.math.get_default_rng()
    rng = nil
    collectgarbage()
    assert(_veldrin.math.get_default_rng():get_int(1, 1) == 1)
  )"),
            "");
}

// Each call on a thread hands out the one value of that thread's
// generator, which the collector leaves alone and which still draws from
// the engine's; another thread's call has its own.
TEST_F(MathBindings, EachThreadsDefaultGeneratorKeepsOneValue) {
  // The name here is a global on purpose: it outlives this chunk and is compared in the last one.
  // Seed 5 is set after the collections and checked from C++ further down.
  EXPECT_EQ(Run(R"(
    local first = _veldrin.math.get_default_rng()
    collectgarbage()
    assert(rawequal(first, _veldrin.math.get_default_rng()))
    first = nil
    collectgarbage()
    collectgarbage()
    _veldrin.math.get_default_rng():set_seed(5)
    here = _veldrin.math.get_default_rng()
  )"),
            "");
  std::string there;
  int drawn = 0;
  // Joining at once keeps two threads from using the same Lua state together, and makes both
  // captured locals ready to read. The draw has to happen inside the thread, since elsewhere
  // GetDefaultRng would answer another generator.
  std::thread([&] {
    there = Run("there = _veldrin.math.get_default_rng() there:set_seed(6)");
    drawn = veldrin::math::GetDefaultRng().GetInt(0, 1 << 30);
  }).join();
  EXPECT_EQ(there, "");
  EXPECT_EQ(drawn, math::RandomNumberGenerator(6).GetInt(0, 1 << 30));
  // Seed 6 on the other thread must not have reached this thread's generator, which still stands
  // at the first draw of seed 5.
  EXPECT_EQ(veldrin::math::GetDefaultRng().GetInt(0, 1 << 30),
            math::RandomNumberGenerator(5).GetInt(0, 1 << 30));
  EXPECT_EQ(Run(R"(
    assert(not rawequal(here, there))
    assert(rawequal(here, _veldrin.math.get_default_rng()))
  )"),
            "");
}

// With a fifth argument of 0 the result is exactly the fourth, 10. The seed counts by its low 24
// bits, so 0x12345 and 0xFF012345 agree, and seed 1 at x 3 samples the same place as seed 0 at x
// 4. The refused octave counts, 0 and 31, lie just outside the allowed range.
TEST_F(MathBindings, SimplexNoise) {
  EXPECT_EQ(Run(R"(
    local noise = _veldrin.math.simplex_noise_2d
    assert(noise(4, 0.5, 8, 10, 0, 1, 123, 1.5, 2.5) == 10)
    local a = noise(4, 0.5, 8, 0, 2, 1, 0x12345, 3, 4)
    assert(a == noise(4, 0.5, 8, 0, 2, 1, 0xFF012345, 3, 4))
    assert(noise(4, 0.5, 8, 0, 2, 1, 1, 3, 4) == noise(4, 0.5, 8, 0, 2, 1, 0, 4, 4))
    assert(a >= -1 and a <= 1)
    assert(fails('octaves must be between 1 and 30', noise, 0, 0.5, 8, 0, 2, 1, 0, 3, 4))
    assert(fails('octaves must be between 1 and 30', noise, 31, 0.5, 8, 0, 2, 1, 0, 3, 4))
  )"),
            "");
}

}  // namespace
}  // namespace veldrin::lua::csg::testing
