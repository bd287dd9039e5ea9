#include "lib/analytics/tests/self_signed_certificate.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace veldrin::testing {
namespace {

std::atomic<int> counter{0};

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void Check(bool ok, const char* step) {
  if (!ok) throw std::runtime_error(std::string("making the test certificate failed at ") + step);
}

void AddExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  Check(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

void WritePem(const std::filesystem::path& path, int (*write)(FILE*, const void*),
              const void* object) {
  FILE* file = std::fopen(path.c_str(), "w");
  Check(file != nullptr, "opening a file");
  const bool ok = write(file, object) == 1;
  std::fclose(file);
  Check(ok, "writing a file");
}

}  // namespace

SelfSignedCertificate::SelfSignedCertificate()
    : folder_(std::filesystem::temp_directory_path() /
              ("veldrin_tls_" + std::to_string(::getpid()) + "_" + std::to_string(counter++))),
      keyFile_(folder_ / "key.pem"),
      certificateFile_(folder_ / "certificate.pem") {
  std::filesystem::create_directories(folder_);
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  Check(key != nullptr, "key");
  CertificatePtr certificate(X509_new());
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(certificate.get(), name);
  AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(certificate.get(), NID_subject_alt_name, "DNS:localhost");
  Check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "signing");

  WritePem(
      keyFile_,
      [](FILE* f, const void* k) {
        return PEM_write_PrivateKey(f, static_cast<EVP_PKEY*>(const_cast<void*>(k)), nullptr,
                                    nullptr, 0, nullptr, nullptr);
      },
      key.get());
  WritePem(
      certificateFile_,
      [](FILE* f, const void* c) {
        return PEM_write_X509(f, static_cast<X509*>(const_cast<void*>(c)));
      },
      certificate.get());
}

SelfSignedCertificate::~SelfSignedCertificate() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace veldrin::testing
