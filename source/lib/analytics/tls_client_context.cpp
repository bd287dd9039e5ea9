#include "lib/analytics/tls_client_context.h"

#include <mutex>

#include <Poco/Net/NetSSL.h>
#include <openssl/crypto.h>

namespace veldrin::analytics {
namespace {

constexpr char kCipherList[] = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
constexpr int kVerificationDepth = 9;

// The analytics worker outlives main: OpenSSL's own clean-up at exit would
// free its tables under the worker, which then crashes or never frees its
// thread state, so OpenSSL is told to leave them to the end of the process.
// Only OpenSSL's first initialisation decides that, and whatever comes
// first (a certificate made at run time) may come before any TLS client,
// so it is done at load time, wherever this unit is linked.
[[maybe_unused]] const bool kSslLeftToProcessEnd =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace

void StartTls() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    Poco::Net::initializeSSL();
  });
}

Poco::Net::Context::Ptr MakeTlsClientContext(const std::string& extraCaFile) {
  StartTls();
  return new Poco::Net::Context(Poco::Net::Context::TLSV1_2_CLIENT_USE, "", "", extraCaFile,
                                Poco::Net::Context::VERIFY_RELAXED, kVerificationDepth, true,
                                kCipherList);
}

}  // namespace veldrin::analytics
