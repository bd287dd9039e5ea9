/*
 * Writes screenshots and named off-screen images below the data directory, logging a
 * std::exception instead of passing it on. Both writers first send the name through PathUnder,
 * which checks it, resolves links and creates the parent folders. A screenshot is then rendered to
 * a temporary file and renamed, while image bytes go through ReplaceFileContents.
 */
#include "client/renderer/image_files.h"

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <stdexcept>
#include <system_error>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/path_names.h"

namespace veldrin::client {
namespace {

namespace fs = std::filesystem;

// The path of a checked name and its suffix under `folder`; throws when
// the name or the place it resolves to (through links) is outside the
// folder.
fs::path PathUnder(const fs::path& folder, const std::string& name, const std::string& suffix) {
  if (!ImageFiles::IsRelativeImageName(name)) throw std::invalid_argument("invalid image name");
  const fs::path path = folder / (name + suffix);
  const fs::path base = fs::weakly_canonical(folder);
  const fs::path resolved = fs::weakly_canonical(path);
  // Compared component by component, not as text: with base /d/saved_objects, a path resolving to
  // /d/saved_objects2/a.png stops at the last component of the base and is refused, though its
  // text begins with the base.
  const auto [end, unused] =
      std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  (void)unused;
  if (end != base.end()) throw std::invalid_argument("image name leaves its folder");
  // Done only after the check, so a refused name creates no folders.
  fs::create_directories(path.parent_path());
  return path;
}

void LogFailure(const fs::path& path, const std::exception& error) {
  LOG(lua.code, 1) << "failed to create " << std::quoted(path.string(), '"', '&') << ": "
                   << error.what();
}

}  // namespace

ImageFiles::ImageFiles(fs::path dataDirectory, ScreenshotWriter writeScreenshot)
    : _dataDirectory(std::move(dataDirectory)), _writeScreenshot(std::move(writeScreenshot)) {}

bool ImageFiles::IsRelativeImageName(const std::string& name) {
  size_t start = 0;
  while (true) {
    const size_t end = name.find('/', start);
    // "a/b" is checked as "a" and then "b"; "/a" and "a//b" each yield an empty component. For the
    // last component end is npos, and substr cuts the oversized count at the end of the string.
    if (!core::IsPathComponent(name.substr(start, end - start))) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

std::string ImageFiles::TimeStamp(std::time_t time) {
  std::tm local{};
  if (!localtime_r(&time, &local)) return {};
  char buffer[256];
  // strftime returns 0 when the text does not fit, which gives an empty stamp. The stamp counts
  // whole seconds, so two screenshots with one prefix in the same second share a name.
  const size_t length = std::strftime(buffer, sizeof buffer, " %Y_%m_%d__%H_%M_%S", &local);
  return std::string(buffer, length);
}

std::string ImageFiles::TakeScreenshot(const std::string& prefix) {
  const fs::path folder = _dataDirectory / "screenshots";
  const std::string file = prefix + TimeStamp(std::time(nullptr)) + ".png";
  // Set before the check so that the log has a path to name when PathUnder throws.
  fs::path path = folder / file;
  try {
    path = PathUnder(folder, file, "");
    // Kept in the target's own folder, so the rename stays within one directory: prefix "a/b" puts
    // the temporary in "a" with a name starting ".writing-b".
    const fs::path temporary = path.parent_path() / (".writing-" + path.filename().string());
    try {
      _writeScreenshot(temporary, 2);
      fs::rename(temporary, path);
    } catch (...) {
      // The error_code overload does not throw on a failed removal, so the writer's own exception
      // is the one that reaches the log.
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw;
    }
    return path.string();
  } catch (const std::exception& error) {
    LogFailure(path, error);
    return {};
  }
}

void ImageFiles::SaveOffscreenImage(const std::string& name, const std::string& bytes) {
  const fs::path folder = _dataDirectory / "saved_objects";
  fs::path path = folder / (name + ".png");
  try {
    path = PathUnder(folder, name, ".png");
    core::ReplaceFileContents(path, bytes);
  } catch (const std::exception& error) {
    LogFailure(path, error);
  }
}

}  // namespace veldrin::client
