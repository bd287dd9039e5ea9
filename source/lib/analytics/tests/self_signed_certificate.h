#pragma once

#include <filesystem>

namespace veldrin::testing {

// A fresh P-256 key and a certificate for "localhost" signed by that key,
// written as PEM files into a folder of their own, removed with the object.
class SelfSignedCertificate {
 public:
  SelfSignedCertificate();
  ~SelfSignedCertificate();
  SelfSignedCertificate(const SelfSignedCertificate&) = delete;
  SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

  const std::filesystem::path& GetKeyFile() const { return keyFile_; }
  const std::filesystem::path& GetCertificateFile() const { return certificateFile_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path keyFile_;
  std::filesystem::path certificateFile_;
};

}  // namespace veldrin::testing
