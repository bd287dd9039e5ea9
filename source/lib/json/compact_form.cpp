#include "lib/json/compact_form.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "lib/json/detail/number_text.h"

namespace veldrin::json {
namespace {

// Well inside the parser's own limit, so every accepted text parses.
constexpr int kMaxDepth = 256;

// Integers of up to 15 digits are below 2^53: they read back exactly and
// the writer gives their digits unchanged.
constexpr int kPlainIntegerDigits = 15;

// Bytes a written string holds as they are: all but the quote, the
// backslash and control bytes.
struct PlainStringBytes {
  PlainStringBytes() {
    for (int c = 0; c < 256; ++c) plain[c] = c >= 0x20 && c != '"' && c != '\\';
  }
  bool plain[256];
};
const PlainStringBytes kPlain;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kSwar = true;
#else
constexpr bool kSwar = false;
#endif

constexpr uint64_t kTops = 0x8080808080808080u;

// The top bit of every byte of `bytes` that is not zero.
uint64_t NonZeroBytes(uint64_t bytes) {
  constexpr uint64_t kSevens = 0x7f7f7f7f7f7f7f7fu;
  return (((bytes & kSevens) + kSevens) | bytes) & kTops;
}

#ifndef __SSE2__
uint64_t BytesEqual(uint64_t bytes, char c) {
  return ~NonZeroBytes(bytes ^ (0x0101010101010101u * static_cast<unsigned char>(c))) & kTops;
}
#endif

// The top bit of every byte '0' to '9': their high nibble is 3, also once
// 6 is added. A carry out of a byte only reaches the bytes after it, and
// only out of a byte that is no digit, so the first non-digit is found.
uint64_t DigitBytes(uint64_t bytes) {
  constexpr uint64_t kHighNibbles = 0xf0f0f0f0f0f0f0f0u, kThrees = 0x3030303030303030u;
  return ~NonZeroBytes(((bytes & kHighNibbles) ^ kThrees) |
                       (((bytes + 0x0606060606060606u) & kHighNibbles) ^ kThrees)) &
         kTops;
}

// How many digits `at` begins with; eight bytes at a time where it can.
size_t DigitRun(const char* const at, const char* const end) {
  const char* p = at;
  if constexpr (kSwar) {
    while (end - p >= 8) {
      uint64_t bytes;
      std::memcpy(&bytes, p, 8);
      const uint64_t other = ~DigitBytes(bytes) & kTops;
      if (other) return static_cast<size_t>(p - at) + __builtin_ctzll(other) / 8;
      p += 8;
    }
  }
  while (p != end && IsDigit(*p)) ++p;
  return static_cast<size_t>(p - at);
}

// Where SkipIntegerElements has read up to a block's first byte.
struct IntegerRun {
  const char* lastComma;
  bool afterComma = false;  // the byte before the block is a comma
  bool zeroStart = false;   // the byte before the block is a '0' that began a number
  int length = 0;           // digits of the number before the block
};

// One block of SkipIntegerElements: bit i of each mask stands for byte i
// of the block at p, as many bytes as the mask has bits. Returns false for
// a run that is no JSON; sets `done`, with the end in `result`, when the
// run ends here.
template <typename Mask>
bool IntegerBlock(IntegerRun& run, const char* p, Mask digits, Mask commas, Mask zeroBytes,
                  const char*& result, bool& done) {
  constexpr int kBits = static_cast<int>(sizeof(Mask)) * 8;
  const Mask one = 1;
  int plain = kBits;
  const char* stop = nullptr;
  if (const Mask other = static_cast<Mask>(~(digits | commas))) {
    plain = __builtin_ctzll(other);
    const auto inside = static_cast<Mask>((uint64_t{1} << plain) - 1);  // plain < kBits here
    digits &= inside;
    commas &= inside;
    stop = p + plain;
  }
  if constexpr (kBits > 16) {
    // A wide block can hold a whole number too long to be plain, between
    // its own commas: any run of 16 digits ends the quick reading.
    uint64_t longRun = digits;
    for (int shift = 1; shift < 16; shift *= 2) longRun &= longRun >> shift;
    if (longRun) {
      result = run.lastComma;
      done = true;
      return true;
    }
  }
  const Mask commaBefore = static_cast<Mask>((commas << 1) | (run.afterComma ? one : 0));
  const Mask starts = digits & commaBefore;
  const Mask zeros = starts & zeroBytes;
  // Two commas in a row; a number with a leading zero.
  if ((commas & commaBefore) || (zeros & (digits >> 1)) || (run.zeroStart && (digits & one)))
    return false;
  // A number too long to be plain is left to the byte-wise reading.
  if (commas) {
    const int first = __builtin_ctzll(commas), last = 63 - __builtin_clzll(commas);
    if (run.length + first > kPlainIntegerDigits) {
      result = run.lastComma;
      done = true;
      return true;
    }
    run.lastComma = p + last;
    run.length = plain - 1 - last;
  } else {
    run.length += plain;
    if (run.length > kPlainIntegerDigits) {
      result = run.lastComma;
      done = true;
      return true;
    }
  }
  if (stop) {
    // A number only ends before a byte that cannot continue it; otherwise
    // the element after the last comma is left to the byte-wise reading.
    result = stop == run.lastComma + 1 || *stop == '.' || *stop == 'e' || *stop == 'E'
                 ? run.lastComma
                 : stop;
    done = true;
    return true;
  }
  run.afterComma = (commas >> (kBits - 1)) & 1;
  run.zeroStart = (zeros >> (kBits - 1)) & 1;
  return true;
}

#ifdef __SSE2__
// The digit, comma and '0' bytes of the 16 at `p`, as bits 0 to 15.
struct BlockMasks {
  uint16_t digits, commas, zeros;
};
BlockMasks MasksAt(const char* p) {
  const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9), comma = _mm_set1_epi8(',');
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i offset = _mm_sub_epi8(bytes, zero);
  // Unsigned "at most 9": the smaller of the two is the offset itself.
  return {
      static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(offset, nine), offset))),
      static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, comma))),
      static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)))};
}

// In an array, from a comma on: the elements that are plain integers, a
// run of digits and commas read a block at a time. Returns where the
// checked elements end, at a comma or past the last digit (`at` when
// none), or nullptr for a run that is no JSON.
const char* SkipIntegerElements(const char* const at, const char* const end) {
  IntegerRun run{at};
  const char* result = nullptr;
  bool done = false;
  const char* p = at;
  // Long runs 64 bytes at a time, so that the masks' bookkeeping is done
  // once for four loads; the rest 16 at a time.
  for (; end - p >= 64; p += 64) {
    uint64_t digits = 0, commas = 0, zeros = 0;
    for (int i = 0; i < 64; i += 16) {
      const BlockMasks masks = MasksAt(p + i);
      digits |= uint64_t{masks.digits} << i;
      commas |= uint64_t{masks.commas} << i;
      zeros |= uint64_t{masks.zeros} << i;
    }
    if (!IntegerBlock<uint64_t>(run, p, digits, commas, zeros, result, done)) return nullptr;
    if (done) return result;
  }
  for (; end - p >= 16; p += 16) {
    const BlockMasks masks = MasksAt(p);
    if (!IntegerBlock<uint16_t>(run, p, masks.digits, masks.commas, masks.zeros, result, done))
      return nullptr;
    if (done) return result;
  }
  return run.lastComma;
}
#else
// The same eight bytes at a time where the processor has no SSE2.
const char* SkipIntegerElements(const char* const at, const char* const end) {
  if constexpr (!kSwar) return at;
  // The top bits of the eight bytes, as bits 0 to 7.
  const auto topBits = [](uint64_t bytes) {
    return static_cast<uint8_t>(((bytes & kTops) >> 7) * 0x0102040810204080u >> 56);
  };
  IntegerRun run{at};
  for (const char* p = at; end - p >= 8; p += 8) {
    uint64_t bytes;
    std::memcpy(&bytes, p, 8);
    const char* result = nullptr;
    bool done = false;
    if (!IntegerBlock<uint8_t>(run, p, topBits(DigitBytes(bytes)), topBits(BytesEqual(bytes, ',')),
                               topBits(BytesEqual(bytes, '0')), result, done))
      return nullptr;
    if (done) return result;
  }
  return run.lastComma;
}
#endif

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // the writer's hex digits are lower case
}

class Scan {
 public:
  explicit Scan(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  bool Document() {
    if (at_ == end_ || (*at_ != '{' && *at_ != '[')) return false;
    bool inObject[kMaxDepth];
    int depth = 0;
    for (;;) {
      // A value.
      if (at_ == end_) return false;
      const char c = *at_;
      if (c == '{' || c == '[') {
        if (depth == kMaxDepth) return false;
        const bool object = c == '{';
        inObject[depth++] = object;
        ++at_;
        if (at_ != end_ && *at_ == (object ? '}' : ']')) {
          ++at_;
          --depth;
        } else {
          if (object && !Member()) return false;
          continue;
        }
      } else if (!Scalar(c)) {
        return false;
      }
      // What follows a value: a comma, or the ends of containers.
      for (;;) {
        if (depth == 0) return at_ == end_;
        if (at_ == end_) return false;
        const bool object = inObject[depth - 1];
        if (*at_ == ',') {
          if (!object) {
            at_ = SkipIntegerElements(at_, end_);
            if (!at_) return false;
            if (*at_ != ',') continue;
          }
          ++at_;
          if (object && !Member()) return false;
          break;
        }
        if (*at_ != (object ? '}' : ']')) return false;
        ++at_;
        --depth;
      }
    }
  }

 private:
  // A member's name and its colon.
  bool Member() {
    if (at_ == end_ || *at_ != '"' || !String()) return false;
    if (at_ == end_ || *at_ != ':') return false;
    ++at_;
    return true;
  }

  bool Scalar(char c) {
    switch (c) {
      case '"':
        return String();
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return (c == '-' || IsDigit(c)) && Number();
    }
  }

  bool Word(std::string_view word) {
    if (static_cast<size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word)
      return false;
    at_ += word.size();
    return true;
  }

  // From the opening quote past the closing one; only the escapes the
  // writer makes.
  bool String() {
    ++at_;
    for (;;) {
      while (at_ != end_ && kPlain.plain[static_cast<unsigned char>(*at_)]) ++at_;
      if (at_ == end_) return false;
      if (*at_ == '"') {
        ++at_;
        return true;
      }
      if (*at_ != '\\' || end_ - at_ < 2) return false;
      switch (at_[1]) {
        case '"':
        case '\\':
        case 'n':
        case 'r':
        case 't':
        case 'b':
        case 'f':
          at_ += 2;
          break;
        case 'u': {
          if (end_ - at_ < 6 || at_[2] != '0' || at_[3] != '0') return false;
          const int high = HexValue(at_[4]), low = HexValue(at_[5]);
          if (high < 0 || high > 1 || low < 0) return false;
          const int code = high * 16 + low;
          // These have their short forms.
          if (code == '\n' || code == '\r' || code == '\t' || code == '\b' || code == '\f')
            return false;
          at_ += 6;
          break;
        }
        default:
          return false;
      }
    }
  }

  bool Number() {
    const char* const start = at_;
    if (*at_ == '-') ++at_;
    const char* const digits = at_;
    at_ += DigitRun(at_, end_);
    const long count = at_ - digits;
    const bool fraction = at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E');
    if (!fraction && count >= 1 && count <= kPlainIntegerDigits) {
      // No leading zero, and no "-0", which is written as "0".
      return *digits != '0' || (count == 1 && digits == start);
    }
    // Anything else must be the very text the writer makes of its value.
    while (at_ != end_ && (IsDigit(*at_) || *at_ == '.' || *at_ == 'e' || *at_ == 'E' ||
                           *at_ == '+' || *at_ == '-'))
      ++at_;
    double value = 0;
    const std::from_chars_result read = std::from_chars(start, at_, value);
    if (read.ec != std::errc() || read.ptr != at_) return false;
    written_.clear();
    detail::WriteNumber(value, written_);
    return std::string_view(written_) == std::string_view(start, static_cast<size_t>(at_ - start));
  }

  const char* at_;
  const char* const end_;
  std::string written_;
};

}  // namespace

bool IsCompactForm(std::string_view text) { return Scan(text).Document(); }

}  // namespace veldrin::json
