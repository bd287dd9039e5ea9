#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

namespace veldrin::client {

// Screenshots and the images Lua made off screen, written under the data
// folder's "screenshots" and "saved_objects". Names come from scripts, so
// they are checked component by component and cannot leave their folder;
// files are written beside their place and renamed, never left half done.
class ImageFiles {
 public:
  // Renders the last frame again in screenshot `mode` and writes it as a
  // PNG to the file; throws on failure.
  using ScreenshotWriter = std::function<void(const std::filesystem::path& file, int mode)>;

  ImageFiles(std::filesystem::path dataDirectory, ScreenshotWriter writeScreenshot);

  // The full path written, empty on failure (logged).
  std::string TakeScreenshot(const std::string& prefix);
  void SaveOffscreenImage(const std::string& name, const std::string& bytes);

  // Non-empty components without "." or "..", NUL or backslash, separated
  // by "/"; so never absolute.
  static bool IsRelativeImageName(const std::string& name);
  // " %Y_%m_%d__%H_%M_%S" of local time, empty when it cannot be formatted.
  static std::string TimeStamp(std::time_t time);

 private:
  std::filesystem::path _dataDirectory;
  ScreenshotWriter _writeScreenshot;
};

}  // namespace veldrin::client
