/*
 * Converts bytes to padded base64 text and back, with one alphabet for both directions. Encoding
 * packs three bytes into 24 bits and cuts them into four 6-bit indexes; decoding looks each
 * character up in a table made from the same alphabet and reverses the packing.
 */
#include "chromium/browser/base64.h"

#include <array>
#include <cstdint>

namespace veldrin::chromium {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

// The table has a slot for each byte value, so a lookup needs no range check. '=' stays kInvalid,
// which rejects padding in a wrong place.
std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table;
  table.fill(kInvalid);
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}

const std::array<uint8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                       uint8_t(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  // One byte left gives two characters and "==", two give three and "=". The byte 0x4D becomes
  // indexes 19 and 16, so "TQ==".
  if (rest > 0) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool DecodeBase64(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the last group may be padded; an '=' in an earlier one fails the table lookup. Empty
    // text has no groups and decodes to nothing, with success.
    const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (padding == 1 && text[i + 2] == '=') return false;  // "x=y=" is no group
    uint32_t v = 0;
    for (int k = 0; k < 4 - padding; ++k) {
      const uint8_t d = kDecode[static_cast<uint8_t>(text[i + k])];
      if (d == kInvalid) return false;
      v |= uint32_t(d) << (18 - 6 * k);
    }
    out += char(v >> 16);
    if (padding < 2) out += char((v >> 8) & 0xFF);
    if (padding < 1) out += char(v & 0xFF);
  }
  return true;
}

}  // namespace veldrin::chromium
