#pragma once

#include <functional>
#include <map>
#include <string>

#include "lib/json/node.h"

namespace veldrin::chromium {

// The page's load, address and console events, written to the log under
// "browser" in the engine's own words. The end of each load calls back
// (the zoom is applied again then). One thread at a time.
class PageEvents {
 public:
  explicit PageEvents(std::function<void()> onLoadEnd) : _onLoadEnd(std::move(onLoadEnd)) {}

  // The page's top frame; its id is the page target's.
  void SetMainFrame(const std::string& frameId) { _mainFrame = frameId; }
  // False for an event that is not about loads, addresses or the console.
  bool Handle(const std::string& method, const json::Node& params);

  // A console message: one "console:" line per line feed of the text.
  static void LogConsoleText(const std::string& text);
  // The network error number of one of the browser's error names
  // ("net::ERR_ABORTED" is -3); -2, a plain failure, for any other.
  static int NetErrorCode(const std::string& errorText);

 private:
  bool IsMainFrame(const std::string& frameId) const { return frameId == _mainFrame; }

  std::function<void()> _onLoadEnd;
  std::string _mainFrame;
  std::map<std::string, int> _documentStatus;       // by frame id
  std::map<std::string, std::string> _documentUrl;  // by request id, while loading
};

}  // namespace veldrin::chromium
