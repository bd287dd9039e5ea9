#include "chromium/browser/url_parsing.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "chromium/browser/detail/url_decoding.h"
#include "chromium/browser/detail/url_decoding_blocks.h"
#include "lib/json/scalar_object_builder.h"

namespace veldrin::chromium {
namespace {

constexpr uint8_t kNotHex = 0xff;

constexpr std::array<uint8_t, 256> MakeHexDigits() {
  std::array<uint8_t, 256> digits{};
  for (int c = 0; c < 256; ++c) {
    digits[c] = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : kNotHex;
  }
  return digits;
}
constexpr std::array<uint8_t, 256> kHexDigits = MakeHexDigits();

// All ones when the condition holds, else 0: the decoder selects with
// masks, since the compiler turns choices between loads into branches.
uint8_t MaskIf(bool condition) { return static_cast<uint8_t>(-static_cast<int>(condition)); }

// As a stream extraction in hex reads the two characters: the leading
// digits only, 0 when there are none.
uint8_t EscapedByte(char first, char second) {
  const uint8_t high = kHexDigits[static_cast<uint8_t>(first)];
  const uint8_t low = kHexDigits[static_cast<uint8_t>(second)];
  const uint8_t lowIsDigit = MaskIf(low != kNotHex);
  const uint8_t value =
      static_cast<uint8_t>(((high * 16 + low) & lowIsDigit) | (high & ~lowIsDigit));
  return value & MaskIf(high != kNotHex);
}

// atoi's reading (blanks as the C locale has them, a sign, digits up to
// the first other byte), without its undefined result outside the int
// range. Only the text "0" reads as 0.
bool ReadQueryInteger(std::string_view value, int& number) {
  if (value == "0") {
    number = 0;
    return true;
  }
  const char* in = value.data();
  const char* const end = in + value.size();
  while (in < end && (*in == ' ' || (*in >= '\t' && *in <= '\r'))) ++in;
  bool negative = false;
  if (in < end && (*in == '+' || *in == '-')) negative = *in++ == '-';
  const char* const digits = in;
  // Past 2^31 no digit brings it back into range.
  constexpr uint64_t kLimit = uint64_t{1} << 31;
  uint64_t magnitude = 0;
  for (; in < end && *in >= '0' && *in <= '9'; ++in) {
    magnitude = std::min(magnitude * 10 + static_cast<uint64_t>(*in - '0'), kLimit + 1);
  }
  if (in == digits || magnitude == 0 || magnitude > kLimit || (magnitude == kLimit && !negative))
    return false;
  number =
      negative ? static_cast<int>(-static_cast<int64_t>(magnitude)) : static_cast<int>(magnitude);
  return true;
}

// The offset of the first `a` or `b` in `text` from `from` on, or its size.
size_t FindEither(std::string_view text, size_t from, char a, char b) {
  const __m128i as = _mm_set1_epi8(a), bs = _mm_set1_epi8(b);
  size_t at = from;
  for (; at + 16 <= text.size(); at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const int found =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, as), _mm_cmpeq_epi8(bytes, bs)));
    if (found) return at + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(found)));
  }
  while (at < text.size() && text[at] != a && text[at] != b) ++at;
  return at;
}

}  // namespace

UrlParts SplitUrl(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t pathEnd = FindEither(url, hostStart, '?', '#');
  UrlParts parts;
  const size_t pathStart = url.find('/', hostStart);
  if (pathStart < pathEnd) parts.path = url.substr(pathStart, pathEnd - pathStart);
  if (pathEnd < url.size() && url[pathEnd] == '?') {
    const size_t queryEnd = std::min(url.find('#', pathEnd + 1), url.size());
    parts.query = url.substr(pathEnd + 1, queryEnd - pathEnd - 1);
  }
  return parts;
}

namespace {

// Decodes from `in` block by block while more than a block is left before
// `end`, and moves `out` past what it wrote; returns where it stopped,
// never inside an escape. May write 16 bytes past what it decodes.
const char* DecodeBlocks(const char* in, const char* const end, char*& out,
                         detail::UrlDecoding decoding) {
  if (decoding == detail::UrlDecoding::Avx2) in = detail::DecodeBlocksAvx2(in, end, out);
  if (decoding != detail::UrlDecoding::Sse2) in = detail::DecodeBlocksSsse3(in, end, out);
  // Long texts go 64 bytes at a time: one mask of the block's escapes,
  // the plain runs between them copied 16 bytes at a time with "+" made a
  // blank. Each block keeps enough text after it that no escape's digits
  // and no 16-byte load or store reach past the ends.
  const __m128i percent = _mm_set1_epi8('%');
  const __m128i plus = _mm_set1_epi8('+');
  const __m128i blank = _mm_set1_epi8(' ');
  char* to = out;
  // Most runs are shorter than 16 bytes, empty ones included: one store
  // always, so that the run's length is no branch to predict.
  const auto copyPlain = [&](const char* from, const char* stopAt) {
    char* const stop = to + (stopAt - from);
    do {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      const __m128i isPlus = _mm_cmpeq_epi8(bytes, plus);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                       _mm_or_si128(_mm_andnot_si128(isPlus, bytes), _mm_and_si128(isPlus, blank)));
      from += 16;
      to += 16;
    } while (from < stopAt);
    to = stop;  // the last store wrote past the run
  };
  constexpr ptrdiff_t kBlock = 64;
  constexpr ptrdiff_t kAfterBlock = 2 + 16;  // an escape's digits, a load's overrun
  while (end - in >= kBlock + kAfterBlock) {
    uint64_t escapes = 0;
    for (int i = 0; i < kBlock; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      escapes |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, percent)))) << i;
    }
    const char* const block = in;
    for (; escapes; escapes &= escapes - 1) {
      const char* const escape = block + __builtin_ctzll(escapes);
      // An escape's digits may themselves be "%": they are no escape.
      if (escape < in) continue;
      copyPlain(in, escape);
      *to++ = static_cast<char>(EscapedByte(escape[1], escape[2]));
      in = escape + 3;
    }
    if (in < block + kBlock) {
      copyPlain(in, block + kBlock);
      in = block + kBlock;
    }
  }
  out = to;
  return in;
}

// Decodes the rest of a text, from `in` to its `end`, into `out`; returns
// the end of what it wrote.
char* DecodeTail(const char* in, const char* const end, char* out) {
  // Escapes are frequent and irregular, so while two characters follow
  // each step chooses its byte and its length without a branch.
  while (end - in >= 3) {
    const uint8_t c = static_cast<uint8_t>(in[0]);
    const uint8_t isEscape = MaskIf(c == '%');
    const uint8_t plain = c == '+' ? ' ' : c;
    *out++ = static_cast<char>((EscapedByte(in[1], in[2]) & isEscape) | (plain & ~isEscape));
    in += 1 + (isEscape & 2);
  }
  while (in < end && *in != '%') {
    *out++ = *in == '+' ? ' ' : *in;
    ++in;
  }
  return out;
}

// How many times `byte` occurs in `text`.
size_t CountByte(std::string_view text, char byte) {
  const char* in = text.data();
  const char* const end = in + text.size();
  const __m128i wanted = _mm_set1_epi8(byte);
  size_t count = 0;
  while (end - in >= 16) {
    // Each byte lane counts down from 0 by one per match, for up to 255
    // loads; the sum of the lanes is then taken at once.
    __m128i lanes = _mm_setzero_si128();
    for (int i = 0; i < 255 && end - in >= 16; ++i, in += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      lanes = _mm_add_epi8(lanes, _mm_cmpeq_epi8(bytes, wanted));
    }
    const __m128i sums =
        _mm_sad_epu8(_mm_sub_epi8(_mm_setzero_si128(), lanes), _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
  }
  for (; in < end; ++in) count += *in == byte;
  return count;
}

// Decodes from `in` up to the first byte that is `stop` or `alsoStop`, or
// up to `end`, into `out`, which it moves past what it wrote; returns
// where it stopped. An escape with fewer than two bytes of its part after
// it ends the part there. May write 16 bytes past what it decodes. Bytes
// up to `readable` (at least `end`) may be loaded; those past `end` must
// be `stop`s.
const char* DecodePart(const char* in, const char* const end, const char* const readable, char stop,
                       char alsoStop, char*& out) {
  const auto isStop = [stop, alsoStop](char c) { return c == stop || c == alsoStop; };
  char* to = out;
  const __m128i stops = _mm_set1_epi8(stop), alsoStops = _mm_set1_epi8(alsoStop);
  const __m128i percent = _mm_set1_epi8('%'), plus = _mm_set1_epi8('+'), blank = _mm_set1_epi8(' ');
  for (;;) {
    // 16 bytes at a time up to the part's end or its next escape.
    while (readable - in >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      const __m128i isPlus = _mm_cmpeq_epi8(bytes, plus);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                       _mm_or_si128(_mm_andnot_si128(isPlus, bytes), _mm_and_si128(isPlus, blank)));
      const uint32_t stopBits = static_cast<uint32_t>(_mm_movemask_epi8(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, stops), _mm_cmpeq_epi8(bytes, alsoStops))));
      const uint32_t escapes =
          static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, percent)));
      // The first stop or escape; 16 for none.
      const int plain = __builtin_ctz(stopBits | escapes | 0x10000u);
      in += plain;
      to += plain;
      if (plain == 16) continue;
      if (stopBits >> plain & 1) {
        out = to;
        return in;
      }
      // An escape whose digits were loaded and are no stops is taken here;
      // any other one below.
      if (plain > 13 || stopBits >> plain & 6) break;
      *to++ = static_cast<char>(EscapedByte(in[1], in[2]));
      in += 3;
    }
    // One byte or escape: the one found above, or one of the last bytes.
    if (in == end || isStop(*in)) break;
    if (*in != '%') {
      *to++ = *in == '+' ? ' ' : *in;
      ++in;
      continue;
    }
    if (end - in < 3 || isStop(in[1]) || isStop(in[2])) {
      // A cut escape: the bytes up to the part's end are dropped.
      ++in;
      while (in < end && !isStop(*in)) ++in;
      break;
    }
    *to++ = static_cast<char>(EscapedByte(in[1], in[2]));
    in += 3;
  }
  out = to;
  return in;
}

}  // namespace

namespace detail {

bool CanDecodeWith(UrlDecoding decoding) {
  static const bool hasSsse3 = __builtin_cpu_supports("ssse3");
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  switch (decoding) {
    case UrlDecoding::Sse2:
      return true;
    case UrlDecoding::Ssse3:
      return hasSsse3;
    case UrlDecoding::Avx2:
      return hasAvx2;
  }
  return false;
}

std::string DecodeUrlComponentWith(std::string_view text, UrlDecoding decoding) {
  // Most paths are short and hold nothing to decode: copied as they are.
  constexpr size_t kShort = 64;
  if (text.size() <= kShort &&
      std::none_of(text.begin(), text.end(), [](char c) { return c == '%' || c == '+'; }))
    return std::string(text);
  // Decoded a piece at a time into a buffer that stays in the cache and
  // appended from there: the result's bytes are written once, never first
  // filled with zeros.
  constexpr ptrdiff_t kPiece = 8192;
  char buffer[kPiece + 64];  // the block loops write up to 16 bytes past
  const char* in = text.data();
  const char* const end = in + text.size();
  std::string decoded;
  if (end - in > kPiece) decoded.reserve(text.size());
  for (;;) {
    char* out = buffer;
    const bool last = end - in <= kPiece;
    in = DecodeBlocks(in, last ? end : in + kPiece, out, decoding);
    if (last) out = DecodeTail(in, end, out);
    decoded.append(buffer, static_cast<size_t>(out - buffer));
    if (last) return decoded;
  }
}

}  // namespace detail

std::string DecodeUrlComponent(std::string_view text) {
  static const detail::UrlDecoding best =
      detail::CanDecodeWith(detail::UrlDecoding::Avx2)    ? detail::UrlDecoding::Avx2
      : detail::CanDecodeWith(detail::UrlDecoding::Ssse3) ? detail::UrlDecoding::Ssse3
                                                          : detail::UrlDecoding::Sse2;
  return detail::DecodeUrlComponentWith(text, best);
}

json::Node ParseQueryString(std::string_view text) {
  // Short queries (most of them) are read from a copy followed by "&"s,
  // so that their last bytes too go 16 at a time: the padding ends any
  // part that reaches it.
  constexpr size_t kPadding = 16;
  char padded[256];
  const char* in = text.data();
  const char* readable = in + text.size();
  if (!text.empty() && text.size() <= sizeof padded - kPadding) {
    std::memcpy(padded, text.data(), text.size());
    std::memset(padded + text.size(), '&', kPadding);
    in = padded;
    readable = padded + text.size() + kPadding;
  }
  const char* const end = in + text.size();
  // Names and values are decoded at the text cursor: a value stays there
  // as its string, a name is copied out before its value overwrites it.
  json::ScalarObjectBuilder object(CountByte(text, '&') + 1, text.size());
  while (in < end) {
    char* const room = object.TextCursor();
    char* out = room;
    const char* at = DecodePart(in, end, readable, '=', '&', out);
    if (at == end || *at == '&') {  // no "=": skipped
      in = std::min(at + 1, end);
      continue;
    }
    const std::string& name = object.StoreName({room, static_cast<size_t>(out - room)});
    out = room;
    in = std::min(DecodePart(at + 1, end, readable, '&', '&', out) + 1, end);
    const std::string_view value(room, static_cast<size_t>(out - room));
    int number = 0;
    if (ReadQueryInteger(value, number)) {
      object.AddNumber(name, number);
    } else {
      object.AddString(name, value.size());
    }
  }
  return object.Finish();
}

}  // namespace veldrin::chromium
