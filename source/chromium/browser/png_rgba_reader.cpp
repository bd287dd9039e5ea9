/*
 * Decodes 8-bit RGBA PNGs straight into a frame's pixel buffer. The chunk walk checks signature,
 * order and CRCs and gathers the IDAT bytes, libdeflate inflates them in one call, and the rows
 * are then unfiltered from the top, each from the finished row above it. The buffers between these
 * steps sit in a thread-local scratch that later calls on the thread reuse. A bad filter byte
 * shows up only midway through the rows, so a false return can leave the frame partly written and
 * some rows already handed to the callback. The SSE2 and the plain filter functions must give the
 * same bytes.
 */
#include "chromium/browser/png_rgba_reader.h"

#include <libdeflate.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace veldrin::chromium {
namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Larger chunks are refused by the general decoder's default limits; leave
// them to it.
constexpr uint32_t kMaxChunk = 8000000;
// Also the distance from a byte to its left neighbour in the filters. The SIMD loops step by it,
// so a row's byte count must be a multiple of it.
constexpr size_t kPixelBytes = 4;

// Each byte is widened before its shift: promoted to a plain int, a first byte of 0x80 or more
// would run into the sign bit. The bytes 00 00 01 2C give 300.
uint32_t ReadBigEndian(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Clearing bit 5 folds lower case onto upper case: 'a' (0x61) becomes 0x41 and passes, while '1'
// (0x31) becomes 0x11 and fails.
bool IsLetters(const unsigned char* type) {
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = type[i] & 0xDF;
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

bool IsType(const unsigned char* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

#ifdef __SSE2__
// Copied through memcpy because a row pointer need not be aligned; the upper twelve bytes of the
// register are zero.
__m128i Load4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(int(v));
}

void Store4(uint8_t* p, __m128i v) {
  const uint32_t x = uint32_t(_mm_cvtsi128_si32(v));
  std::memcpy(p, &x, 4);
}

__m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

__m128i Blend(__m128i unset, __m128i set, __m128i mask) {
  return _mm_or_si128(_mm_andnot_si128(mask, unset), _mm_and_si128(mask, set));
}

// Sub, average and Paeth hang on the pixel to the left: one whole pixel a
// step, in a register.
void UnfilterSub(uint8_t* out, const uint8_t* in, size_t n) {
  __m128i left = _mm_setzero_si128();
  for (size_t i = 0; i < n; i += kPixelBytes) {
    // Byte lanes wrap modulo 256, as the filter demands: 0xF0 plus 0x20 gives 0x10. The register
    // holds the finished pixel, not the raw one, for the next step.
    left = _mm_add_epi8(left, Load4(in + i));
    Store4(out + i, left);
  }
}

// No byte here depends on its own row, so sixteen go at once. A row of five pixels is 20 bytes:
// one wide step, then four single bytes.
void UnfilterUp(uint8_t* out, const uint8_t* in, const uint8_t* prior, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), sum);
  }
  for (; i < n; ++i) out[i] = uint8_t(in[i] + prior[i]);
}

void UnfilterAverage(uint8_t* out, const uint8_t* in, const uint8_t* prior, size_t n) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i left = _mm_setzero_si128();
  for (size_t i = 0; i < n; i += kPixelBytes) {
    const __m128i up = Load4(prior + i);
    // The byte average rounds up; the filter's rounds down.
    const __m128i mean =
        _mm_sub_epi8(_mm_avg_epu8(left, up), _mm_and_si128(_mm_xor_si128(left, up), one));
    // With 3 on the left and 4 above, the rounding average gives 4; the two differ in their lowest
    // bit, so 1 comes off and the mean is 3.
    left = _mm_add_epi8(Load4(in + i), mean);
    Store4(out + i, left);
  }
}

// Sixteen-bit lanes hold the predictor's sums without overflow.
// Inlined: the call would sit on the chain of dependent steps.
__attribute__((always_inline)) inline __m128i PaethStep(__m128i left, __m128i up, __m128i upLeft,
                                                        __m128i raw) {
  // The estimate left + up - upLeft is not formed; its distances reduce to differences. For left
  // 10, up 20, upLeft 12 they are 8 to left, 2 to up and 6 to upLeft, so up is the predictor.
  const __m128i upSide = _mm_sub_epi16(up, upLeft);
  const __m128i leftSide = _mm_sub_epi16(left, upLeft);
  const __m128i toLeft = Abs16(upSide);
  const __m128i toUp = Abs16(leftSide);
  const __m128i toUpLeft = Abs16(_mm_add_epi16(leftSide, upSide));
  const __m128i nearest = _mm_min_epi16(_mm_min_epi16(toLeft, toUp), toUpLeft);
  // Ties go to left, then up, then upLeft, so left is blended in last and overrides the others.
  const __m128i predictor = Blend(Blend(upLeft, up, _mm_cmpeq_epi16(toUp, nearest)), left,
                                  _mm_cmpeq_epi16(toLeft, nearest));
  // The mask wraps the sum to a byte before the saturating pack: 250 + 10 becomes 4, where the
  // bare 260 would be packed to 255.
  return _mm_and_si128(_mm_add_epi16(raw, predictor), _mm_set1_epi16(0xFF));
}

__m128i Widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }

void UnfilterPaeth(uint8_t* out, const uint8_t* in, const uint8_t* prior, size_t n) {
  __m128i left = _mm_setzero_si128(), upLeft = left;
  for (size_t i = 0; i < n; i += kPixelBytes) {
    const __m128i up = Widen(Load4(prior + i));
    left = PaethStep(left, up, upLeft, Widen(Load4(in + i)));
    upLeft = up;
    Store4(out + i, _mm_packus_epi16(left, left));
  }
}

// Two Paeth rows at once, the lower one pixel behind: it needs the upper
// row's pixels above and above-left of it, and the two chains of
// dependent steps overlap. The low half of each register is the upper
// row, the high half the lower row.
void UnfilterPaethPair(uint8_t* out, uint8_t* outBelow, const uint8_t* in, const uint8_t* inBelow,
                       const uint8_t* prior, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i built = zero, upLeft = zero;
  const auto step = [&](__m128i priorPixel, __m128i rawPair) {
    // The low half of `built` is still the upper row's previous pixel, which lies directly above
    // the lower row's current one. So this must be read before `built` is replaced.
    const __m128i up = _mm_unpacklo_epi64(Widen(priorPixel), built);
    built = PaethStep(built, up, upLeft, Widen(rawPair));
    upLeft = up;
    return _mm_packus_epi16(built, built);
  };
  // The lower row has no pixel yet: its half sees zeros throughout and stays zero, which is the
  // left neighbour its first pixel needs.
  Store4(out, step(Load4(prior), Load4(in)));
  for (size_t i = kPixelBytes; i < n; i += kPixelBytes) {
    const __m128i pair =
        step(Load4(prior + i), _mm_unpacklo_epi32(Load4(in + i), Load4(inBelow + i - kPixelBytes)));
    Store4(out + i, pair);
    Store4(outBelow + i - kPixelBytes, _mm_srli_si128(pair, 4));
  }
  // The lower row trails by one pixel, so its last one takes an extra step; the upper half's
  // result is dropped.
  const __m128i last = step(zero, _mm_unpacklo_epi32(zero, Load4(inBelow + n - kPixelBytes)));
  Store4(outBelow + n - kPixelBytes, _mm_srli_si128(last, 4));
}
#else
void UnfilterSub(uint8_t* out, const uint8_t* in, size_t n) {
  for (size_t i = 0; i < n; ++i)
    out[i] = uint8_t(in[i] + (i >= kPixelBytes ? out[i - kPixelBytes] : 0));
}

void UnfilterUp(uint8_t* out, const uint8_t* in, const uint8_t* prior, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(in[i] + prior[i]);
}

void UnfilterAverage(uint8_t* out, const uint8_t* in, const uint8_t* prior, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned left = i >= kPixelBytes ? out[i - kPixelBytes] : 0;
    // The sum can reach 510, so it is halved before it is narrowed to a byte.
    out[i] = uint8_t(in[i] + ((left + prior[i]) >> 1));
  }
}

void UnfilterPaeth(uint8_t* out, const uint8_t* in, const uint8_t* prior, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const int a = i >= kPixelBytes ? out[i - kPixelBytes] : 0;
    const int b = prior[i];
    const int c = i >= kPixelBytes ? prior[i - kPixelBytes] : 0;
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    out[i] = uint8_t(in[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
  }
}
#endif

#ifndef __SSE2__
void UnfilterPaethPair(uint8_t* out, uint8_t* outBelow, const uint8_t* in, const uint8_t* inBelow,
                       const uint8_t* prior, size_t n) {
  // The upper row must be finished first, since it is the lower row's prior.
  UnfilterPaeth(out, in, prior, n);
  UnfilterPaeth(outBelow, inBelow, out, n);
}
#endif

// An unknown filter returns false with `out` untouched. `prior` must hold n bytes even for the top
// row, where the caller passes zeros.
bool Unfilter(uint8_t filter, uint8_t* out, const uint8_t* in, const uint8_t* prior, size_t n) {
  switch (filter) {
    case 0:
      std::memcpy(out, in, n);
      return true;
    case 1:
      UnfilterSub(out, in, n);
      return true;
    case 2:
      UnfilterUp(out, in, prior, n);
      return true;
    case 3:
      UnfilterAverage(out, in, prior, n);
      return true;
    case 4:
      UnfilterPaeth(out, in, prior, n);
      return true;
    default:
      return false;
  }
}

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Kept for the thread's next frame: the browser decodes one frame after
// another at the same size.
struct Scratch {
  std::unique_ptr<libdeflate_decompressor, FreeDecompressor> inflater{
      libdeflate_alloc_decompressor()};
  std::string joined;
  // Grown but not shrunk, so it may be longer than the current image and hold old bytes past its
  // end.
  std::vector<uint8_t> filtered;
  // Stands in for the row above the first one; nothing may write to it.
  std::vector<uint8_t> zeros;
};

}  // namespace

bool ReadPlainRgbaPng(std::string_view png, Frame& frame,
                      const std::function<void(uint32_t* row, size_t width)>& onRow) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(png.data());
  if (png.size() < sizeof kSignature || std::memcmp(bytes, kSignature, sizeof kSignature) != 0)
    return false;
  thread_local Scratch scratch;
  if (!scratch.inflater) return false;
  uint32_t width = 0, height = 0;
  const unsigned char* firstData = nullptr;
  size_t dataSize = 0;
  int dataRuns = 0;
  bool inData = false, ended = false;
  scratch.joined.clear();
  for (size_t at = sizeof kSignature; !ended;) {
    // Length, type and CRC take four bytes each. `at` stays within the file, so the subtraction
    // cannot wrap, and after this test neither can the one that takes off 12 more.
    if (png.size() - at < 12) return false;
    const uint32_t length = ReadBigEndian(bytes + at);
    const unsigned char* type = bytes + at + 4;
    if (length > kMaxChunk || png.size() - at - 12 < length || !IsLetters(type)) return false;
    const unsigned char* data = type + 4;
    // The CRC covers the type and the data but not the length field, hence the 4 added.
    if (libdeflate_crc32(0, type, size_t(length) + 4) != ReadBigEndian(data + length)) return false;
    const bool first = at == sizeof kSignature;
    at += size_t(length) + 12;
    if (IsType(type, "IHDR")) {
      if (!first || length != 13) return false;
      width = ReadBigEndian(data);
      height = ReadBigEndian(data + 4);
      // 8 bits, RGBA, deflate, the one filter method, not interlaced.
      static const unsigned char kPlain[5] = {8, 6, 0, 0, 0};
      if (width == 0 || height == 0 || width > uint32_t(kMaxFrameSide) ||
          height > uint32_t(kMaxFrameSide) || std::memcmp(data + 8, kPlain, 5) != 0)
        return false;
      continue;
    }
    if (first) return false;
    if (IsType(type, "IDAT")) {
      // IDAT chunks must follow one another: any other chunk in between clears `inData`, and a
      // later IDAT is refused.
      if (!inData && dataRuns > 0) return false;
      if (dataRuns == 0) firstData = data;
      // A single IDAT is read in place from `png`; only a second one forces a copy. With chunks of
      // 100 and 50 bytes, `dataSize` is still 100 here, so the first is copied whole and the
      // second appended.
      if (dataRuns == 1) scratch.joined.assign(reinterpret_cast<const char*>(firstData), dataSize);
      if (dataRuns >= 1) scratch.joined.append(reinterpret_cast<const char*>(data), length);
      dataSize += length;
      ++dataRuns;
      inData = true;
      continue;
    }
    inData = false;
    if (IsType(type, "IEND")) {
      if (length != 0) return false;
      // Bytes after IEND are not looked at.
      ended = true;
    } else if (!(type[0] & 0x20)) {
      return false;  // PLTE, or a critical chunk this reader does not know
    }
  }
  if (dataRuns == 0) return false;
  const size_t rowBytes = size_t(width) * kPixelBytes;
  // Each row is preceded by its filter byte: 8 by 4 pixels take (32 + 1) * 4 = 132 bytes.
  const size_t expected = (rowBytes + 1) * height;
  // Deflate cannot expand beyond 1032 to 1: a header claiming more than its
  // data can hold is refused before the buffer is made.
  if (expected / 1032 > dataSize + 1) return false;
  const void* const compressed =
      dataRuns == 1 ? static_cast<const void*>(firstData) : scratch.joined.data();
  if (scratch.filtered.size() < expected) scratch.filtered.resize(expected);
  size_t usedIn = 0, producedOut = 0;
  // Success alone is not enough: leftover input or a short output also refuses the file, so each
  // row read below is filled.
  if (libdeflate_zlib_decompress_ex(scratch.inflater.get(), compressed, dataSize,
                                    scratch.filtered.data(), expected, &usedIn,
                                    &producedOut) != LIBDEFLATE_SUCCESS ||
      usedIn != dataSize || producedOut != expected)
    return false;
  if (scratch.zeros.size() < rowBytes) scratch.zeros.assign(rowBytes, 0);
  frame.width = int(width);
  frame.height = int(height);
  frame.pixels.resize(size_t(width) * height);
  auto* const out = reinterpret_cast<uint8_t*>(frame.pixels.data());
  // The row above is read unconverted, so each row is handed on only once
  // the next one is built from it.
  size_t handedOn = 0;
  for (size_t y = 0; y < height;) {
    const uint8_t* in = scratch.filtered.data() + y * (rowBytes + 1);
    const uint8_t* prior = y == 0 ? scratch.zeros.data() : out + (y - 1) * rowBytes;
    // For the last row this is the end of the image's data, so the height is tested before it is
    // read.
    const uint8_t* below = in + rowBytes + 1;
    if (in[0] == 4 && y + 1 < height && below[0] == 4) {
      UnfilterPaethPair(out + y * rowBytes, out + (y + 1) * rowBytes, in + 1, below + 1, prior,
                        rowBytes);
      y += 2;
    } else {
      if (!Unfilter(in[0], out + y * rowBytes, in + 1, prior, rowBytes)) return false;
      ++y;
    }
    // After a pair from rows 0 and 1, y is 2: row 0 goes out, and row 1 waits because row 2 is
    // built from it.
    for (; handedOn + 1 < y; ++handedOn) onRow(frame.pixels.data() + handedOn * width, width);
  }
  onRow(frame.pixels.data() + handedOn * width, width);
  return true;
}

}  // namespace veldrin::chromium
