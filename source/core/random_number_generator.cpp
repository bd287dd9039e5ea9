/*
 * Turns the 32-bit words of one Mersenne-twister engine into integers, reals and Gaussian values,
 * and saves or restores that engine as text. The draws share no state but the engine, so a result
 * depends on the seed and on how many words earlier calls consumed; changing a method's word count
 * shifts the results after it. GetDefaultRng gives a thread its generator from a locked registry.
 */
#include "core/random_number_generator.h"

#include <unistd.h>
#include <charconv>
#include <chrono>
#include <cmath>
#include <istream>
#include <limits>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "core/exception.h"
#include "core/log.h"

namespace veldrin::math {
namespace {

constexpr char kHeader[] = "RandomNumberGenerator(";
constexpr std::streamsize kHeaderLength = sizeof(kHeader) - 1;

template <typename U>
U RawBits(MersenneTwister& engine) {
  if constexpr (sizeof(U) == 4) {
    return engine.Next();
  } else {
    // The first word drawn becomes the high half, whereas Canonical takes its first word as the
    // low half.
    const uint64_t high = engine.Next();
    return (high << 32) | engine.Next();
  }
}

// Uniform in [lo, hi] (lo <= hi in the caller's order; the span wraps like U).
template <typename U>
U DrawUnsigned(MersenneTwister& engine, U lo, U hi) {
  // Signed bounds arrive as wrapped unsigned values: for -3 and 2, lo is 4294967293 and hi - lo
  // wraps to 5, so n is 6 and an offset of 4 wraps back to 1.
  const U span = hi - lo;
  // A full span would make n wrap to 0 and divide by zero below.
  if (span == std::numeric_limits<U>::max()) return lo + RawBits<U>(engine);
  const U n = span + 1;
  if (n == 1) return lo;
  const bool oneWord = span <= U{0xffffffffu};
  const U m = oneWord ? U{0xffffffffu} : std::numeric_limits<U>::max();
  // Rejection keeps the draw exactly uniform: only the top partial run of m
  // is thrown away, and nothing when n divides m + 1.
  const U limit = m / n;
  // For n = 6 and one word, m / n is 715827882 with remainder 3, so the four words from 4294967292
  // up are redrawn.
  const bool exact = m % n == n - 1;
  for (;;) {
    const U r = oneWord ? U{engine.Next()} : RawBits<U>(engine);
    const U quotient = r / n;
    if (quotient < limit || exact) return lo + (r - quotient * n);
  }
}

template <typename T>
bool OrderBounds(T& min, T& max) {
  if (!(min > max)) return false;
  LOG(core.random_number_generator, 7)
      << "min:" << min << " > max:" << max << " in random number generator.  swapping.";
  std::swap(min, max);
  return true;
}

uint32_t ClockSeed() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint32_t>(ns.count());
}

// Restores a stream's locale on every way out.
class ClassicLocaleScope {
 public:
  explicit ClassicLocaleScope(std::ios& stream)
      : stream_(stream), saved_(stream.imbue(std::locale::classic())) {}
  ~ClassicLocaleScope() { stream_.imbue(saved_); }
  ClassicLocaleScope(const ClassicLocaleScope&) = delete;
  ClassicLocaleScope& operator=(const ClassicLocaleScope&) = delete;

 private:
  std::ios& stream_;
  std::locale saved_;
};

}  // namespace

RandomNumberGenerator::RandomNumberGenerator() : engine_(5489u) { SetSeed(ClockSeed()); }

RandomNumberGenerator::RandomNumberGenerator(unsigned int seed) : engine_(5489u) { SetSeed(seed); }

// Seeds 0 and 4294967295 therefore give the same sequence; FirstReal repeats this mapping and must
// change with it.
void RandomNumberGenerator::SetSeed(unsigned int seed) {
  engine_.Seed(seed == 0 ? 4294967295u : seed);
}

int RandomNumberGenerator::GetInt(int min, int max) {
  OrderBounds(min, max);
  return static_cast<int>(
      DrawUnsigned<uint32_t>(engine_, static_cast<uint32_t>(min), static_cast<uint32_t>(max)));
}

template <typename T>
T RandomNumberGenerator::GetInt(T min, T max) {
  static_assert(std::is_unsigned_v<T> && (sizeof(T) == 4 || sizeof(T) == 8));
  OrderBounds(min, max);
  return DrawUnsigned<T>(engine_, min, max);
}

namespace {

double Canonical(uint32_t lowWord, uint32_t highWord) {
  const double low = lowWord;
  const double high = highWord;
  return (low + high * 4294967296.0) / 18446744073709551616.0;
}

}  // namespace

double RandomNumberGenerator::NextCanonical() {
  // Drawn in its own statement because the evaluation order of two calls in one argument list is
  // unspecified, which would let the words swap between compilers.
  const uint32_t low = engine_.Next();
  return Canonical(low, engine_.Next());
}

double RandomNumberGenerator::FirstReal(unsigned int seed, double min, double max) {
  OrderBounds(min, max);
  uint32_t words[2];
  MersenneTwister::FirstOutputs(seed == 0 ? 4294967295u : seed, words, 2);
  return Canonical(words[0], words[1]) * (max - min) + min;
}

double RandomNumberGenerator::FreshReal(double min, double max) {
  return FirstReal(ClockSeed(), min, max);
}

template <typename T>
T RandomNumberGenerator::GetReal(T min, T max) {
  OrderBounds(min, max);
  if constexpr (std::is_same_v<T, float>) {
    // A float draw takes one word and a double draw two. Words near the top round up to 2^32 as a
    // float, so c can be exactly 1 and max can be returned.
    const float c = static_cast<float>(engine_.Next()) / 4294967296.0f;
    return c * (max - min) + min;
  } else {
    static_assert(std::is_same_v<T, double>);
    return NextCanonical() * (max - min) + min;
  }
}

// Polar method: points are drawn in the square from -1 to 1 until one falls inside the unit
// circle, four words per try. The second value the method could yield from q is dropped, so
// nothing is carried between calls and the engine's words are the whole state to save. A stddev of
// 0 consumes no words.
double RandomNumberGenerator::GetGaussian(double mean, double stddev) {
  if (stddev == 0) return mean;
  double p, q, s;
  do {
    p = 2 * NextCanonical() - 1;
    q = 2 * NextCanonical() - 1;
    s = p * p + q * q;
  } while (s >= 1 || s == 0);  // s == 0 would give 0/0
  return p * std::sqrt(-2 * std::log(s) / s) * stddev + mean;
}

template unsigned int RandomNumberGenerator::GetInt<unsigned int>(unsigned int, unsigned int);
template unsigned long long RandomNumberGenerator::GetInt<unsigned long long>(unsigned long long,
                                                                              unsigned long long);
template float RandomNumberGenerator::GetReal<float>(float, float);
template double RandomNumberGenerator::GetReal<double>(double, double);

std::ostream& operator<<(std::ostream& out, const RandomNumberGenerator& rng) {
  // Written digit by digit: a grouping locale must never reach the saved form.
  std::string text(kHeader);
  char digits[16];
  for (uint32_t word : rng.engine_.GetHistory()) {
    const auto end = std::to_chars(digits, digits + sizeof(digits), word).ptr;
    text.append(digits, end);
    text += ' ';
  }
  text += ')';
  return out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::istream& operator>>(std::istream& in, RandomNumberGenerator& rng) {
  char header[kHeaderLength];
  if (!in.read(header, kHeaderLength) ||
      std::char_traits<char>::compare(header, kHeader, kHeaderLength) != 0)
    throw core::Exception("Bad stream header when attempting to deserialize RandomNumberGenerator");

  // Parsed into a local array so that a failure leaves rng as it was. A bad number throws
  // std::invalid_argument, a bad header or footer core::Exception; characters already read stay
  // consumed.
  MersenneTwister::State words;
  {
    ClassicLocaleScope classic(in);
    for (uint32_t& word : words) {
      unsigned int value = 0;
      in >> value;
      if (in.fail() || in.bad()) throw std::invalid_argument("input stream corrupted");
      word = value;
    }
  }
  if (in.peek() == ' ') in.get();
  char footer = 0;
  if (!in.get(footer) || footer != ')')
    throw core::Exception("Bad stream footer when attempting to deserialize RandomNumberGenerator");

  rng.engine_.SetHistory(words);
  return in;
}

RandomNumberGenerator& GetDefaultRng() {
  // Each thread caches its entry; the registry decides which generator it is.
  thread_local RandomNumberGenerator* cached = nullptr;
  if (cached) return *cached;

  static std::recursive_mutex mutex;
  static std::map<uint32_t, std::unique_ptr<RandomNumberGenerator>> registry;
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // Keyed by kernel thread id and never erased here, so a later thread that receives the same id
  // continues that generator's sequence. The unique_ptr keeps the object's address fixed while the
  // map grows.
  std::unique_ptr<RandomNumberGenerator>& entry = registry[static_cast<uint32_t>(gettid())];
  if (!entry) entry = std::make_unique<RandomNumberGenerator>();
  cached = entry.get();
  return *cached;
}

}  // namespace veldrin::math
