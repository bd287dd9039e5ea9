/*
 * Computes SHA-256 digests as hexadecimal text with Poco's crypto engine, from a string in one
 * step or from a stream in blocks.
 */
#include "resources/sha256.h"

#include <Poco/Crypto/DigestEngine.h>
#include <Poco/DigestEngine.h>

#include "resources/read_stream.h"

namespace veldrin::res {

std::string Sha256Hex(const std::string& bytes) {
  Poco::Crypto::DigestEngine engine("SHA256");
  engine.update(bytes.data(), bytes.size());
  return Poco::DigestEngine::digestToHex(engine.digest());
}

std::string Sha256Hex(std::istream& in) {
  Poco::Crypto::DigestEngine engine("SHA256");
  // Updates accumulate, so the digest does not depend on where the blocks are cut.
  ForEachStreamBlock(in, [&](const char* bytes, size_t size) { engine.update(bytes, size); });
  return Poco::DigestEngine::digestToHex(engine.digest());
}

}  // namespace veldrin::res
