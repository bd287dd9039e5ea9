#include "resources/sha256.h"

#include <Poco/Crypto/DigestEngine.h>
#include <Poco/DigestEngine.h>

namespace veldrin::res {

std::string Sha256Hex(const std::string& bytes) {
  Poco::Crypto::DigestEngine engine("SHA256");
  engine.update(bytes.data(), bytes.size());
  return Poco::DigestEngine::digestToHex(engine.digest());
}

}  // namespace veldrin::res
