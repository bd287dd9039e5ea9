#pragma once

#include <filesystem>
#include <fstream>
#include <memory>

#include <Poco/Zip/ZipArchive.h>

#include "resources/module.h"

namespace veldrin::res {

// A ".smod" archive. Its files lie below one top folder named like the
// module; entry names are matched byte for byte. The archive stays open and
// is shared by all reads, so reads must not overlap (the resource manager's
// lock sees to that).
class ZipModule : public IModule {
 public:
  // POCO's errors while the archive directory is read pass to the caller;
  // an archive without an end record or without entries throws
  // Poco::IllegalStateException as damaged.
  ZipModule(std::string name, const std::filesystem::path& archive);

  bool CheckFilePath(const std::vector<std::string>& components) const override;
  std::shared_ptr<std::istream> OpenFile(const std::string& path) override;

 private:
  std::ifstream stream_;
  std::unique_ptr<Poco::Zip::ZipArchive> archive_;
  const std::string name_;
};

}  // namespace veldrin::res
