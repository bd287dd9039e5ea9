#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace Kiln3D {

// Little-endian reads over bytes that come from a file: a read that does not
// fit in what is left fails, and so does every read after it.
class BinaryReader {
 public:
  BinaryReader(const char* data, size_t size) : _data(data), _left(data ? size : 0) {}

  bool ok() const { return _ok; }
  size_t left() const { return _left; }

  // Whether count elements of elemSize bytes are still there (no overflow).
  bool fits(uint64_t count, uint64_t elemSize) const {
    return elemSize == 0 || count <= _left / elemSize;
  }

  bool read(void* out, size_t bytes) {
    if (!_ok || bytes > _left) return fail();
    if (bytes) std::memcpy(out, _data, bytes);
    advance(bytes);
    return true;
  }
  bool skip(uint64_t bytes) {
    if (!_ok || bytes > _left) return fail();
    advance(static_cast<size_t>(bytes));
    return true;
  }
  bool readU32(uint32_t& value) {
    uint8_t b[4];
    if (!read(b, 4)) return false;
    value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
  }
  bool readI32(int32_t& value) {
    uint32_t bits;
    if (!readU32(bits)) return false;
    std::memcpy(&value, &bits, 4);
    return true;
  }
  bool readI16(int16_t& value) {
    uint8_t b[2];
    if (!read(b, 2)) return false;
    const uint16_t bits = uint16_t(b[0] | b[1] << 8);
    std::memcpy(&value, &bits, 2);
    return true;
  }
  bool readF32(float& value) {
    uint32_t bits;
    if (!readU32(bits)) return false;
    std::memcpy(&value, &bits, 4);
    return true;
  }
  bool readU8(uint8_t& value) { return read(&value, 1); }
  // A name field of fieldSize bytes: the text up to its first zero byte, or
  // the whole field when it has none.
  bool readName(std::string& name, size_t fieldSize) {
    if (!_ok || fieldSize > _left) return fail();
    const void* zero = std::memchr(_data, 0, fieldSize);
    const size_t length =
        zero ? static_cast<size_t>(static_cast<const char*>(zero) - _data) : fieldSize;
    name.assign(_data, length);
    advance(fieldSize);
    return true;
  }

 private:
  bool fail() {
    _ok = false;
    return false;
  }
  void advance(size_t bytes) {
    _data += bytes;
    _left -= bytes;
  }

  const char* _data;
  size_t _left;
  bool _ok = true;
};

}  // namespace Kiln3D
