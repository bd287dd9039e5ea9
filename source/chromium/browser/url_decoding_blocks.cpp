#include "chromium/browser/detail/url_decoding_blocks.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

namespace veldrin::chromium::detail {
namespace {

#define VELDRIN_SSSE3 __attribute__((target("ssse3")))
#define VELDRIN_AVX2 __attribute__((target("avx2")))

// A byte's hexadecimal digit value in the low byte (0 for none) and all
// ones in the next where it is a digit: lanes loaded without a branch.
constexpr std::array<uint16_t, 256> MakeDigitLanes() {
  std::array<uint16_t, 256> lanes{};
  for (int c = 0; c < 256; ++c) {
    const int value = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (value >= 0) lanes[c] = static_cast<uint16_t>(0xff00 | value);
  }
  return lanes;
}
constexpr std::array<uint16_t, 256> kDigitLanes = MakeDigitLanes();

// A byte's HexCodes lane.
constexpr std::array<uint8_t, 256> MakeDigitCodes() {
  std::array<uint8_t, 256> codes{};
  for (int c = 0; c < 256; ++c) {
    codes[c] = kDigitLanes[c] >> 8 ? static_cast<uint8_t>(kDigitLanes[c] & 0xff) : 0xff;
  }
  return codes;
}
constexpr std::array<uint8_t, 256> kDigitCodes = MakeDigitCodes();

// A high half's shuffle is read as a double, which is how the processor
// fills the high half of a register from memory.
union HalfShuffle {
  uint8_t bytes[8];
  double asDouble;
};

// For each 8-bit mask, the shuffle that moves the bytes of an 8-byte half
// whose bits are set to its front, in order, for the low half and for the
// high one of 16 bytes, and how many they are.
struct PackTable {
  uint8_t indices[256][8];
  HalfShuffle highIndices[256];
  uint8_t counts[256];
};

constexpr PackTable MakePackTable() {
  PackTable table{};
  for (int mask = 0; mask < 256; ++mask) {
    int count = 0;
    for (int i = 0; i < 8; ++i) {
      if (mask & (1 << i)) {
        table.indices[mask][count] = static_cast<uint8_t>(i);
        table.highIndices[mask].bytes[count++] = static_cast<uint8_t>(i + 8);
      }
    }
    table.counts[mask] = static_cast<uint8_t>(count);
  }
  return table;
}
constexpr PackTable kPack = MakePackTable();

// The escapes among `percents` (one bit per byte), each taking the two
// bytes after it, and so which bytes they drop. `carried` are the digits
// of an escape of the block before. Digits may themselves be "%": only
// then is the walk bit by bit needed.
struct Escapes {
  uint64_t starts, digits;
};

Escapes WalkEscapes(uint64_t percents, uint64_t carried) {
  uint64_t starts = 0, digits = carried;
  for (; percents; percents &= percents - 1) {
    const uint64_t bit = percents & (~percents + 1);
    if (digits & bit) continue;
    starts |= bit;
    digits |= bit << 1 | bit << 2;
  }
  return {starts, digits & ~carried};
}

__attribute__((always_inline)) inline Escapes FindEscapes(uint64_t percents, uint64_t carried) {
  if (__builtin_expect(percents & (percents << 1 | percents << 2 | carried), 0))
    return WalkEscapes(percents, carried);
  return {percents, percents << 1 | percents << 2};
}

// Writes the bytes of `decoded` whose bits are set in `keep` (16 bits) at
// `to`, in order; returns the end. Writes 16 bytes at most.
VELDRIN_SSSE3 inline char* Pack(__m128i decoded, uint32_t keep, char* to) {
  const uint32_t low = keep & 0xff, high = (keep >> 8) & 0xff;
  // One shuffle packs both halves in place; each half is stored on its
  // own, the high one through a double copied out, a single move.
  const __m128d shuffle = _mm_loadh_pd(
      _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.indices[low]))),
      &kPack.highIndices[high].asDouble);
  const __m128i packed = _mm_shuffle_epi8(decoded, _mm_castpd_si128(shuffle));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), packed);
  to += kPack.counts[low];
  double highHalf;
  _mm_storeh_pd(&highHalf, _mm_castsi128_pd(packed));
  std::memcpy(to, &highHalf, sizeof highHalf);
  return to + kPack.counts[high];
}

// The escaped byte of every lane as EscapedByte reads it: the first digit
// (0 when it is none), and with a second digit both.
struct HexLanes {
  __m128i values, valid;
};

VELDRIN_SSSE3 inline HexLanes HexValues(__m128i chars) {
  const __m128i number = _mm_sub_epi8(chars, _mm_set1_epi8('0'));
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(chars, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  // Unsigned "at most": the smaller of the two is the value itself.
  const __m128i isNumber = _mm_cmpeq_epi8(_mm_min_epu8(number, _mm_set1_epi8(9)), number);
  const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  return {_mm_or_si128(_mm_and_si128(isNumber, number),
                       _mm_and_si128(isLetter, _mm_add_epi8(letter, _mm_set1_epi8(10)))),
          _mm_or_si128(isNumber, isLetter)};
}

VELDRIN_SSSE3 inline __m128i EscapedBytes(HexLanes high, HexLanes low) {
  const __m128i both = _mm_or_si128(_mm_slli_epi16(high.values, 4), low.values);  // < 16: no carry
  return _mm_and_si128(high.valid, _mm_or_si128(_mm_and_si128(low.valid, both),
                                                _mm_andnot_si128(low.valid, high.values)));
}

// The byte constants of the wide loop. It needs more of them than there
// are registers, and the compiler would build those it has no room for
// from immediates again on every step, three instructions each: values it
// cannot see through are kept, or reloaded in one.
struct WideConstants {
  VELDRIN_AVX2 WideConstants()
      : percent(Opaque('%')),
        plus(Opaque('+')),
        plusToBlank(Opaque('+' ^ ' ')),
        zero(Opaque('0')),
        caseBit(Opaque(0x20)),
        letterA(Opaque('a')),
        nine(Opaque(9)),
        five(Opaque(5)),
        ten(Opaque(10)),
        highNibbles(Opaque(0xf0)) {}

  VELDRIN_AVX2 static __m256i Opaque(int byte) {
    __m256i lanes = _mm256_set1_epi8(static_cast<char>(byte));
    asm("" : "+x"(lanes));
    return lanes;
  }

  __m256i percent, plus, plusToBlank, zero, caseBit, letterA, nine, five, ten, highNibbles;
};

// Each byte's hexadecimal digit value, or a byte with its top bit set where
// it is no digit: one vector carries both, so the second digits need only
// one move across lanes.
VELDRIN_AVX2 inline __m256i HexCodes(__m256i chars, const WideConstants& k) {
  const __m256i number = _mm256_sub_epi8(chars, k.zero);
  const __m256i letter = _mm256_sub_epi8(_mm256_or_si256(chars, k.caseBit), k.letterA);
  // Unsigned "at most": the smaller of the two is the value itself.
  const __m256i isNumber = _mm256_cmpeq_epi8(_mm256_min_epu8(number, k.nine), number);
  const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, k.five), letter);
  const __m256i value = _mm256_blendv_epi8(number, _mm256_add_epi8(letter, k.ten), isLetter);
  return _mm256_blendv_epi8(_mm256_set1_epi8(-1), value, _mm256_or_si256(isNumber, isLetter));
}

// EscapedByte of every lane from the codes of its two digits.
VELDRIN_AVX2 inline __m256i EscapedBytes(__m256i high, __m256i low, const WideConstants& k) {
  // A shift of 16-bit lanes carries a low lane's top bits into the high
  // lane's bottom ones: masked off.
  const __m256i both =
      _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(high, 4), k.highNibbles), low);
  const __m256i firstOrBoth = _mm256_blendv_epi8(both, high, low);
  return _mm256_blendv_epi8(firstOrBoth, _mm256_setzero_si256(), high);
}

// The lanes of `lanes` one on, the last one taken from the low byte of
// `next`.
VELDRIN_AVX2 inline __m256i OneLaneOn(__m256i lanes, int next) {
  const __m256i across =
      _mm256_permute2x128_si256(lanes, _mm256_castsi128_si256(_mm_cvtsi32_si128(next)), 0x21);
  return _mm256_alignr_epi8(across, lanes, 1);
}

// Each bit of a 32-bit mask as a byte of all ones or none.
VELDRIN_AVX2 inline __m256i SpreadBits(uint32_t bits) {
  const __m256i bitOfByte =
      _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                       32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m256i byteOfMask = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2,
                                              2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  return _mm256_cmpeq_epi8(
      _mm256_and_si256(_mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)), byteOfMask),
                       bitOfByte),
      bitOfByte);
}

}  // namespace

VELDRIN_SSSE3 const char* DecodeBlocksSsse3(const char* in, const char* const end, char*& out) {
  const __m128i percent = _mm_set1_epi8('%'), plus = _mm_set1_epi8('+'), blank = _mm_set1_epi8(' ');
  // Spreads a 16-bit mask to one byte per bit.
  const __m128i bitOfByte =
      _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i byteOfMask = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
  char* to = out;
  uint64_t carried = 0;  // bits 0 and 1: digits of an escape of the block before
  while (end - in >= 18) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const uint64_t percents =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, percent)));
    const Escapes escapes = FindEscapes(percents, carried);
    const uint32_t keep = static_cast<uint32_t>(~(escapes.digits | carried));
    carried = escapes.digits >> 16;

    // The second digits are the first ones one lane on, with the byte
    // after the block's last first digit.
    const HexLanes high = HexValues(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1)));
    const __m128i last = _mm_cvtsi32_si128(kDigitLanes[static_cast<uint8_t>(in[17])]);
    const HexLanes low = {_mm_alignr_epi8(last, high.values, 1),
                          _mm_alignr_epi8(_mm_srli_si128(last, 1), high.valid, 1)};
    const __m128i isPlus = _mm_cmpeq_epi8(bytes, plus);
    const __m128i plain =
        _mm_or_si128(_mm_andnot_si128(isPlus, bytes), _mm_and_si128(isPlus, blank));
    const __m128i isStart = _mm_cmpeq_epi8(
        _mm_and_si128(
            _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(escapes.starts)), byteOfMask),
            bitOfByte),
        bitOfByte);
    const __m128i decoded = _mm_or_si128(_mm_and_si128(isStart, EscapedBytes(high, low)),
                                         _mm_andnot_si128(isStart, plain));
    to = Pack(decoded, keep, to);
    in += 16;
  }
  out = to;
  return in + (carried == 3 ? 2 : carried);
}

VELDRIN_AVX2 const char* DecodeBlocksAvx2(const char* in, const char* const end, char*& out) {
  const WideConstants k;
  char* to = out;
  uint64_t carried = 0;  // bits 0 and 1: digits of an escape of the block before
  while (end - in >= 34) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i isPercent = _mm256_cmpeq_epi8(bytes, k.percent);
    const uint64_t percents = static_cast<uint32_t>(_mm256_movemask_epi8(isPercent));
    const Escapes escapes = FindEscapes(percents, carried);
    // Most blocks have no "%" among the digits: then every "%" is an escape.
    const __m256i isStart =
        escapes.starts == percents ? isPercent : SpreadBits(static_cast<uint32_t>(escapes.starts));
    const uint32_t keep = static_cast<uint32_t>(~(escapes.digits | carried));
    carried = escapes.digits >> 32;

    // The second digits are the first ones one lane on, with the byte
    // after the block's last first digit.
    const __m256i high = HexCodes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 1)), k);
    const __m256i low = OneLaneOn(high, kDigitCodes[static_cast<uint8_t>(in[33])]);
    const __m256i plain =
        _mm256_xor_si256(bytes, _mm256_and_si256(_mm256_cmpeq_epi8(bytes, k.plus), k.plusToBlank));
    const __m256i decoded = _mm256_blendv_epi8(plain, EscapedBytes(high, low, k), isStart);
    to = Pack(_mm256_castsi256_si128(decoded), keep & 0xffff, to);
    to = Pack(_mm256_extracti128_si256(decoded, 1), keep >> 16, to);
    in += 32;
  }
  out = to;
  return in + (carried == 3 ? 2 : carried);
}

#undef VELDRIN_AVX2
#undef VELDRIN_SSSE3

}  // namespace veldrin::chromium::detail
