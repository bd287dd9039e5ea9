#pragma once

#include <istream>
#include <string>

namespace veldrin::res {

// SHA-256 of exactly these bytes, as 64 lower-case hexadecimal characters.
std::string Sha256Hex(const std::string& bytes);

// The same of everything from the stream's position to its end, hashed
// block by block as it is read: the bytes are never all in memory at once.
std::string Sha256Hex(std::istream& in);

}  // namespace veldrin::res
