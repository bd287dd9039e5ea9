#pragma once

#include <string>

namespace veldrin::res {

// SHA-256 of exactly these bytes, as 64 lower-case hexadecimal characters.
std::string Sha256Hex(const std::string& bytes);

}  // namespace veldrin::res
