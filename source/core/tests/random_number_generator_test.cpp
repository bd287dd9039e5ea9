/*
 * Pins the exact draws of RandomNumberGenerator, so that a seed or a saved text keeps giving the
 * same values. Most tests run std::mt19937 beside it and rebuild each result from raw words, which
 * fixes how many words a draw takes and in what order. Others compare two generators, one of them
 * untouched, to show that a call consumed or changed nothing. The rest cover logging of swapped
 * bounds, the text form with its errors, and the default generator of each thread.
 */
#include "core/random_number_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/exception.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"

namespace veldrin::math {
namespace {

using RNG = RandomNumberGenerator;

TEST(RandomNumberGenerator, FullRangeDrawsAreTheRawReferenceWords) {
  RNG rng(5489u);
  std::mt19937 reference(5489u);
  // A range of all 2^32 values needs no reduction, so each word comes out as it is.
  for (int i = 0; i < 1500; ++i)
    ASSERT_EQ(rng.GetInt<unsigned int>(0, 4294967295u), reference()) << "draw " << i;
  // Signed full range: the lower bound plus the raw word.
  EXPECT_EQ(rng.GetInt(std::numeric_limits<int>::min(), std::numeric_limits<int>::max()),
            static_cast<int>(reference() + 0x80000000u));
  // 64-bit full range: first word high, second low.
  const uint64_t high = reference(), low = reference();
  EXPECT_EQ(rng.GetInt<unsigned long long>(0, std::numeric_limits<unsigned long long>::max()),
            (high << 32) | low);
}

TEST(RandomNumberGenerator, SeedFixesTheDraws) {
  RNG ints(5489u);
  // The first words for this seed are 3499211612, 581869302 and 3890346734; taken modulo 10 they
  // give 2, 2 and 4.
  for (int expected : {2, 2, 4, 5, 4}) EXPECT_EQ(ints.GetInt(0, 9), expected);
  // A double takes two words, the second being the high one: 581869302 / 2^32 is about 0.1355. A
  // float takes one: 3499211612 / 2^32 is about 0.8147.
  EXPECT_NEAR(RNG(5489u).GetReal<double>(0, 1), 0.13547700429678, 1e-13);
  EXPECT_NEAR(RNG(5489u).GetReal<float>(0, 1), 0.81472367f, 1e-7f);
  // The narrow 64-bit form takes one word per draw, like the 32-bit one.
  RNG wide(5489u);
  for (unsigned long long expected : {2ull, 2ull, 4ull, 5ull, 4ull})
    EXPECT_EQ(wide.GetInt<unsigned long long>(0, 9), expected);
}

TEST(RandomNumberGenerator, RejectsTheTopPartialRunOfWords) {
  // n = 2^31 + 1: a word is accepted only when below n, then taken as is.
  const unsigned int n = 2147483649u;
  std::mt19937 reference(3u);
  RNG rng(3u);
  for (int i = 0; i < 50; ++i) {
    uint32_t r;
    // Only one whole run of n fits into 2^32, so almost half of all words are refused and drawn
    // again.
    do r = reference();
    while (r >= n);
    ASSERT_EQ(rng.GetInt<unsigned int>(0, n - 1), r);
  }
}

TEST(RandomNumberGenerator, WideSpansCombineTwoWordsFirstHigh) {
  std::mt19937 reference(11u);
  RNG rng(11u);
  const unsigned long long lo = 1000, span = (1ull << 40);  // n = 2^40 + 1
  for (int i = 0; i < 20; ++i) {
    uint64_t r;
    do {
      // Kept in a statement of its own: the operands of | may be evaluated in either order, and
      // the first word has to be the high one.
      const uint64_t high = reference();
      r = (high << 32) | reference();
    } while (!(r / (span + 1) < std::numeric_limits<uint64_t>::max() / (span + 1)));
    ASSERT_EQ(rng.GetInt<unsigned long long>(lo, lo + span), lo + r % (span + 1));
  }
}

TEST(RandomNumberGenerator, SignedRangesStayInsideTheirBounds) {
  RNG rng(42u);
  for (int i = 0; i < 2000; ++i) {
    const int v = rng.GetInt(-7, 3);
    ASSERT_GE(v, -7);
    ASSERT_LE(v, 3);
  }
}

TEST(RandomNumberGenerator, FirstRealIsTheSeededGeneratorsFirstReal) {
  // Includes swapped bounds and an empty range, which FirstReal() must treat just as a seeded
  // generator does.
  const struct {
    unsigned int seed;
    double min, max;
  } cases[] = {{5489u, 0.0, 1.0},
               {0u, 0.0, 4.0},
               {4294967295u, -2.5, 7.0},
               {12345u, 3.0, 1.0},
               {77u, 0.0, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    RNG rng(c.seed);
    EXPECT_EQ(RNG::FirstReal(c.seed, c.min, c.max), rng.GetReal<double>(c.min, c.max));
  }
  // There is no seed to compare with, so only the range is checked, with its upper bound excluded.
  const double fresh = RNG::FreshReal(0.0, 3.0);
  EXPECT_GE(fresh, 0.0);
  EXPECT_LT(fresh, 3.0);
}

TEST(RandomNumberGenerator, SeedZeroIsAllOnes) {
  RNG zero(0u), ones(4294967295u);
  // 700 draws go past the first 624 words, so the state after a twist is compared too.
  for (int i = 0; i < 700; ++i) ASSERT_EQ(zero.GetInt(0, 1000000), ones.GetInt(0, 1000000));
}

TEST(RandomNumberGenerator, DegenerateDrawsConsumeNothing) {
  RNG rng(77u), untouched(77u);
  EXPECT_EQ(rng.GetInt(5, 5), 5);
  EXPECT_EQ(rng.GetInt<unsigned long long>(9, 9), 9u);
  EXPECT_EQ(rng.GetGaussian(2.5, 0), 2.5);
  // Both generators agree here only if the three calls above took no words.
  EXPECT_EQ(rng.GetInt(0, 1 << 20), untouched.GetInt(0, 1 << 20));
}

TEST(RandomNumberGenerator, GaussianUsesThePolarMethodOnFourWords) {
  RNG rng(9u);
  std::mt19937 reference(9u);
  // Here the first word is the low one, the reverse of the wide integer draws.
  auto canonical = [&reference] {
    const double low = reference();
    const double high = reference();
    return (low + high * 4294967296.0) / 18446744073709551616.0;
  };
  double p, s;
  do {
    // p has to be drawn before q, as the result uses p alone. Points on or outside the unit circle
    // are drawn again, at four words for each try.
    p = 2 * canonical() - 1;
    const double q = 2 * canonical() - 1;
    s = p * p + q * q;
  } while (s >= 1);
  EXPECT_DOUBLE_EQ(rng.GetGaussian(10.0, 2.0), p * std::sqrt(-2 * std::log(s) / s) * 2.0 + 10.0);
}

// A state whose next four words make both canonical values exactly one half,
// so p = q = 0: s = 0 has to be drawn again, or the result is 0 * inf.
TEST(RandomNumberGenerator, GaussianDrawsAgainWhenTheFirstPointIsTheCentre) {
  // With words 0 to 4 zero, the twist copies words 397 to 400 as they are;
  // 2148540932 tempers to 2^31.
  std::string words;
  // The twist moves word 397 + i to place i, so words 398 and 400 become outputs 1 and 3. Each
  // pair is then low 0 and high 2^31, which makes 0.5, and 2 * 0.5 - 1 is 0.
  for (int i = 0; i < 624; ++i) words += (i == 398 || i == 400 ? "2148540932 " : "0 ");
  std::mt19937 reference;
  std::istringstream(words + "624") >> reference;
  // Checks the prepared state on the reference first, so a failure further down points at the
  // generator.
  for (uint32_t expected : {0u, 1u << 31, 0u, 1u << 31}) ASSERT_EQ(reference(), expected);

  RNG rng;
  std::istringstream("RandomNumberGenerator(" + words + ")") >> rng;
  const double value = rng.GetGaussian(3.0, 2.0);
  EXPECT_TRUE(std::isfinite(value)) << value;
}

TEST(RandomNumberGenerator, SwappedBoundsAreLoggedAndStillDrawn) {
  testing::LogFile file;
  // The message is logged at level 7: this leaf setting lets it through, and 6 in the next test
  // does not.
  testing::ScopedCategoryLevel level(log::categories.core.random_number_generator, 7);
  RNG rng(1u);
  const int v = rng.GetInt(10, 1);
  EXPECT_GE(v, 1);
  EXPECT_LE(v, 10);
  // Equal bounds are not swapped and log nothing, which the count of two messages relies on.
  rng.GetInt(3, 3);
  const float f = rng.GetReal<float>(2.5f, -1.0f);
  EXPECT_GE(f, -1.0f);
  EXPECT_LE(f, 2.5f);
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("core.random_number_generator | min:10 > max:1 in random number "
                             "generator.  swapping."),
            std::string::npos)
      << messages[0];
  EXPECT_NE(messages[1].find("min:2.5 > max:-1 in"), std::string::npos) << messages[1];
}

TEST(RandomNumberGenerator, SwapIsSilentBelowDebugLevel) {
  testing::LogFile file;
  testing::ScopedCategoryLevel level(log::categories.core.random_number_generator, 6);
  RNG(1u).GetInt(10, 1);
  EXPECT_TRUE(file.Messages().empty());
}

// A locale that groups thousands: the text form must not follow it.
struct Grouping : std::numpunct<char> {
  char do_thousands_sep() const override { return '.'; }
  // A character with the value 3, not the digit: groups of three. A word like 1234567 would come
  // out as 1.234.567 if the text followed the locale.
  std::string do_grouping() const override { return "\3"; }
};

std::string TextOf(const RNG& rng) {
  std::ostringstream out;
  // The locale owns the facet and deletes it, so the bare new needs no counterpart.
  out.imbue(std::locale(std::locale::classic(), new Grouping));
  out << rng;
  return out.str();
}

TEST(RandomNumberGenerator, TextFormHoldsTheWordsBeforeTheNextDraw) {
  RNG rng(5489u);
  const std::string text = TextOf(rng);
  ASSERT_EQ(text.rfind("RandomNumberGenerator(", 0), 0u);
  ASSERT_EQ(text.substr(text.size() - 2), " )");
  // "RandomNumberGenerator(" has 22 characters; the length also leaves out the closing bracket.
  std::istringstream words(text.substr(22, text.size() - 23));
  std::mt19937 seeded(5489u);
  std::ostringstream standard;
  standard << seeded;  // the seeded words, then the position
  std::istringstream expected(standard.str());
  int count = 0;
  for (std::string word; words >> word; ++count) {
    std::string want;
    expected >> want;
    ASSERT_EQ(word, want) << "word " << count;
  }
  EXPECT_EQ(count, 624);
  // One blank after each word, including the last, and none elsewhere.
  EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 624);
}

TEST(RandomNumberGenerator, TextRoundTripContinuesTheSequence) {
  // A draw takes two words, so 312 draws use up exactly one block of 624, and 311 and 313 lie on
  // either side of it.
  for (int drawn : {0, 1, 311, 312, 313, 700}) {
    SCOPED_TRACE(drawn);
    RNG original(20261221u);
    for (int i = 0; i < drawn; ++i) original.GetReal<double>(0, 1);  // two words each
    RNG copy(1u);
    std::istringstream in(TextOf(original));
    // Reading has to ignore the stream's locale just as writing does.
    in.imbue(std::locale(std::locale::classic(), new Grouping));
    in >> copy;
    ASSERT_FALSE(in.fail());
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(copy.GetInt(0, 1 << 30), original.GetInt(0, 1 << 30));
  }
}

struct BadText {
  const char* name;
  std::string text;
  const char* message;
  // Tells which exception is expected: std::invalid_argument for bad words, core::Exception for a
  // bad header or footer.
  bool invalidArgument;
};

// The trailing blank matters: callers append the bracket or more words directly.
std::string Words(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::to_string(1000 + i) + " ";
  return text;
}

TEST(RandomNumberGenerator, MalformedTextThrowsAndChangesNothing) {
  // 4294967296 is 2^32, the first value that no longer fits a word.
  const BadText cases[] = {
      {"bad header", "RandomNumberGenerater(" + Words(624) + ")",
       "Bad stream header when attempting to deserialize RandomNumberGenerator", false},
      {"short header", "Random",
       "Bad stream header when attempting to deserialize RandomNumberGenerator", false},
      {"missing footer", "RandomNumberGenerator(" + Words(624),
       "Bad stream footer when attempting to deserialize RandomNumberGenerator", false},
      {"wrong footer", "RandomNumberGenerator(" + Words(624) + "]",
       "Bad stream footer when attempting to deserialize RandomNumberGenerator", false},
      {"623 words", "RandomNumberGenerator(" + Words(623) + ")", "input stream corrupted", true},
      {"not a number", "RandomNumberGenerator(" + Words(100) + "x " + Words(523) + ")",
       "input stream corrupted", true},
      {"word too large", "RandomNumberGenerator(4294967296 " + Words(623) + ")",
       "input stream corrupted", true},
  };
  for (const BadText& c : cases) {
    SCOPED_TRACE(c.name);
    RNG rng(5u), untouched(5u);
    std::istringstream in(c.text);
    try {
      in >> rng;
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(c.invalidArgument);
      EXPECT_STREQ(e.what(), c.message);
    } catch (const core::Exception& e) {
      EXPECT_FALSE(c.invalidArgument);
      EXPECT_STREQ(e.what(), c.message);
    }
    // Compares well over 624 draws, so a state that was only partly overwritten before the error
    // would show.
    for (int i = 0; i < 700; ++i) ASSERT_EQ(rng.GetInt(0, 99999), untouched.GetInt(0, 99999));
  }
}

TEST(RandomNumberGenerator, FooterMayFollowTheLastWordDirectly) {
  RNG rng(1u);
  std::string text = "RandomNumberGenerator(" + Words(624);
  // Overwrites the last blank, so the text ends in "1623)" and the reader must stop at the bracket
  // without losing it.
  text.back() = ')';
  std::istringstream in(text);
  in >> rng;
  EXPECT_FALSE(in.fail());
}

TEST(RandomNumberGenerator, EachThreadHasItsOwnDefaultGenerator) {
  RNG* main = &GetDefaultRng();
  EXPECT_EQ(&GetDefaultRng(), main);
  RNG* other = nullptr;
  // Only the address is taken out of the thread; the generator behind it is not used after the
  // join.
  std::thread([&other] { other = &GetDefaultRng(); }).join();
  EXPECT_NE(other, main);
}

}  // namespace
}  // namespace veldrin::math
