#include "chromium/browser/url_parsing.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include <emmintrin.h>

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

}  // namespace

UrlParts SplitUrl(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t pathEnd = hostStart;
  while (pathEnd < url.size() && url[pathEnd] != '?' && url[pathEnd] != '#') ++pathEnd;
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

// Decodes `text` into `out`, which has room for its size; returns the end
// of what it wrote.
char* DecodeInto(std::string_view text, char* out) {
  const char* in = text.data();
  const char* const end = in + text.size();
  // Long texts go 64 bytes at a time: one mask of the block's escapes,
  // the plain runs between them copied 16 bytes at a time with "+" made a
  // blank. Each block keeps enough text after it that no escape's digits
  // and no 16-byte load or store reach past the ends.
  const __m128i percent = _mm_set1_epi8('%');
  const __m128i plus = _mm_set1_epi8('+');
  const __m128i blank = _mm_set1_epi8(' ');
  // Most runs are shorter than 16 bytes, empty ones included: one store
  // always, so that the run's length is no branch to predict.
  const auto copyPlain = [&](const char* from, const char* to) {
    char* const stop = out + (to - from);
    do {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      const __m128i isPlus = _mm_cmpeq_epi8(bytes, plus);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                       _mm_or_si128(_mm_andnot_si128(isPlus, bytes), _mm_and_si128(isPlus, blank)));
      from += 16;
      out += 16;
    } while (from < to);
    out = stop;  // the last store wrote past the run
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
      *out++ = static_cast<char>(EscapedByte(escape[1], escape[2]));
      in = escape + 3;
    }
    if (in < block + kBlock) {
      copyPlain(in, block + kBlock);
      in = block + kBlock;
    }
  }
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

// `text` decoded into `buffer`, whose room is kept from piece to piece.
std::string_view DecodeReusing(std::string_view text, std::string& buffer) {
  if (buffer.size() < text.size()) buffer.resize(std::max(text.size(), 2 * buffer.size()));
  const char* const end = DecodeInto(text, buffer.data());
  return {buffer.data(), static_cast<size_t>(end - buffer.data())};
}

}  // namespace

std::string DecodeUrlComponent(std::string_view text) {
  std::string decoded(text.size(), '\0');
  decoded.resize(static_cast<size_t>(DecodeInto(text, decoded.data()) - decoded.data()));
  return decoded;
}

json::Node ParseQueryString(std::string_view text) {
  json::Node query;
  std::string valueBuffer, nameBuffer, name;
  size_t start = 0;
  while (start < text.size()) {
    const size_t amp = std::min(text.find('&', start), text.size());
    const std::string_view piece = text.substr(start, amp - start);
    start = amp + 1;
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view value = DecodeReusing(piece.substr(equals + 1), valueBuffer);
    int number = 0;
    json::Node member =
        ReadQueryInteger(value, number) ? json::Encode(number) : json::Encode(std::string(value));
    name.assign(DecodeReusing(piece.substr(0, equals), nameBuffer));
    member.SetName(name);
    query.AppendChild(std::move(member));
  }
  return query;
}

}  // namespace veldrin::chromium
