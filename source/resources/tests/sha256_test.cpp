#include <gtest/gtest.h>

#include <sstream>

#include "resources/sha256.h"

namespace veldrin::res {
namespace {

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Embedded zero bytes are part of the input.
  EXPECT_NE(Sha256Hex(std::string("a\0b", 3)), Sha256Hex("a"));
}

// Bytes that differ from block to block, with zero bytes among them.
std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) % 251);
  return bytes;
}

TEST(Sha256Hex, StreamIsHashedFromItsPositionToItsEnd) {
  for (size_t size : {0, 1, 4095, 4096, 4097, 100000}) {
    for (size_t start : {size_t{0}, size / 3}) {
      SCOPED_TRACE(std::to_string(size) + " bytes from " + std::to_string(start));
      const std::string bytes = Bytes(size);
      std::istringstream in(bytes);
      in.seekg(static_cast<std::streamoff>(start));
      EXPECT_EQ(Sha256Hex(in), Sha256Hex(bytes.substr(start)));
    }
  }
}

}  // namespace
}  // namespace veldrin::res
